// The program's entry.
#include "apps/desktop/program.h"

int main() { return sonvella::app_main(); }
