// The entry point: the program is runProgram's.
#include "frame/main_sequence.h"

int main(int argc, char** argv) {
    return runProgram(argc, argv);
}
