// The main sequence: the title, the offer of instructions and the endless loop of games;
// or the help or version text. The top of the program, included by main alone.
#pragma once

// Runs the whole program; returns only for --help and --version, with the exit status.
int runProgram(int argc, const char* const* argv);
