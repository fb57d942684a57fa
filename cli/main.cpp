// quillon-fax: the command-line front end to the fax engine and the fax file tools.
#include "cli/commands.h"

int main(int argc, char* argv[]) { return quillon::cli::Main(argc, argv); }
