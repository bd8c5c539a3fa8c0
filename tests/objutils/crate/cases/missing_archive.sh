# An archive to be read that does not exist: status 9.
crate t missing.a
