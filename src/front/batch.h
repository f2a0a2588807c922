// Batch files: logical lines, word splitting and the batch run itself.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// Reads one logical line (comments cut at "#", backslash-newline joins the next
// physical line) into a malloc'd buffer that getline may grow. Counts physical lines
// in cmdlineno. Returns the line length, or a negative value at end of input or on error.
ssize_t getcmdline(char **line, size_t *len, FILE *in);

// Splits line in place into at most maxargs - 1 words (quotes group words); argv[n] is
// set to null. An unterminated quote or too many words end the process with status 1.
int makeargs(char *line, char *argv[], int maxargs);

// Runs every line of the named file ("-" for standard input) through the object table.
// Returns the exit status: 1 if anything failed, else 0.
int do_batch(const char *name, int force);
