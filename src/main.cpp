// Console front end: placeholder.
#include "velorum.h"
int main() { return 1; }
