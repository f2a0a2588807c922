/*
 * Program entry: hands the untouched arguments to zn_main.
 */
#include "front/front.h"

int main(int argc, char **argv) { return zn_main(argc, argv); }
