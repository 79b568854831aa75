#include "driver/driver.h"

int main() { driver::RunProgram(); }
