// An entry point for the tests to reach the engine's plan of a path's rows
// (stretches.h): cOUStretches(model, workPerPoll), the stretches in which
// one path of the engine model is stepped with a poll every workPerPoll.
// The plan is plain numbers and allocates nothing: it runs in this frame,
// once to count the stretches and once to write them.
#include <Rinternals.h>

#include "args.h"
#include "engine_args.h"
#include "ou_engine.h"
#include "stretches.h"

using namespace pathwick;

// list(start, stretches, row_work): start, whether row 0 is stored; row_work,
// the work of a row where polls fall between rows, else 0; stretches, a
// double matrix with a row for each stretch and the columns first, end, set,
// kept and poll of a Stretch, in the engine's terms (0-based rows and sets,
// -1 for the same set or no kept row, 0 for no poll).
extern "C" SEXP cOUStretches(SEXP model, SEXP workPerPoll) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const EngineModel e = take_engine_model(model, holder);
    const long interval = take_count(workPerPoll, "work_per_poll", 1);
    const RowSink sink{nullptr, e.kept.count, e.kept.rows, e.kept.count};
    const auto plan = [&] { return path_stretches(e.model, e.noise, e.rows, sink, interval); };
    int count = 0;
    for (StretchPlan p = plan(); p.more(); p.next()) ++count;

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP table = Rf_allocMatrix(REALSXP, count, 5);
    SET_VECTOR_ELT(out, 1, table);
    StretchPlan p = plan();
    SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(p.keeps_start()));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(double(p.row_work())));
    double* t = REAL(table);
    for (int i = 0; i < count; ++i) {
        const Stretch s = p.next();
        const double row[] = {double(s.first), double(s.end), double(s.set), double(s.kept), double(s.pollWork)};
        for (int j = 0; j < 5; ++j) t[i + std::ptrdiff_t(j) * count] = row[j];
    }
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("start"));
    SET_STRING_ELT(names, 1, Rf_mkChar("stretches"));
    SET_STRING_ELT(names, 2, Rf_mkChar("row_work"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    SEXP columns = PROTECT(Rf_allocVector(STRSXP, 5));
    const char* const fields[] = {"first", "end", "set", "kept", "poll"};
    for (int j = 0; j < 5; ++j) SET_STRING_ELT(columns, j, Rf_mkChar(fields[j]));
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, columns);
    Rf_setAttrib(table, R_DimNamesSymbol, dimnames);
    UNPROTECT(5);
    return out;
}
