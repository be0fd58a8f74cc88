library(testthat)
library(pathwick)

test_check("pathwick")
