// Object dispatch and batch files: logical lines, word splitting and the batch run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <sys/types.h>

#include "front/front.h"

// First entry of a null-terminated table whose keyword the word is a prefix of.
const object_entry *find_object_in(const object_entry *table, std::string_view word);

// Runs the object named by word with the words after it and returns the exit status:
// the negated handler result modulo 256, or 1 for an unknown object.
int run_object(const char *word, int argc, char **argv, const object_entry *table = object_table);

// Reads one logical line (comments cut at "#", backslash-newline joins the next
// physical line) into a malloc'd buffer that getline may grow. Counts physical lines
// in cmdlineno. Returns the line length, or a negative value at end of input or on error.
ssize_t getcmdline(char **line, size_t *len, FILE *in);
// Bytes that getcmdline has searched, measured or moved so far in this process: a
// measure of its work that does not depend on the machine's speed.
extern size_t getcmdline_bytes_handled;

// Splits line in place into at most maxargs - 1 words (quotes group words); argv[n] is
// set to null. An unterminated quote or too many words end the process with status 1.
int makeargs(char *line, char *argv[], int maxargs);

// Runs every line of the named file ("-" for standard input) through the object table.
// Returns the exit status: 1 if anything failed, else 0.
int do_batch(const char *name, int force, const object_entry *table = object_table);
