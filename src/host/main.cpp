/*
 * Hands the arguments to process_entry and exits with its result.
 */
#include "host/process_entry.h"

int main(int argc, char** argv) { return tarnel::process_entry(argc, argv); }
