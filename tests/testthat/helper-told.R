# The default noise's once-a-session advice is tested on its own, in
# test-model.R; for every other test it has been given.
assign("default_noise", TRUE, envir = pathwick:::told)
# So has the advice that `times =` is the old name of `rows =`.
assign("times_renamed", TRUE, envir = pathwick:::told)
