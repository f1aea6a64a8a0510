#include "hostprobe/driver.h"

int main(int argc, char** argv) {
    return vexo::guardedMain(argc, argv);
}
