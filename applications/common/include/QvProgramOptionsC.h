/* The command-line convention of the kit (QvProgramOptions.h) for programs written in C. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Takes --help, -h and --version (and "--" before the operands): their output and status as every
   program of the kit. Returns -1 to go on with the operands from *aFirstOperand on, or the status to
   end with at once (0 after --help or --version, 2 after an unknown option, named on stderr). */
int QvProgramOptions_ParseC(int argc, char** argv, const char* aProgram, const char* aUsage,
                            int* aFirstOperand);

#ifdef __cplusplus
}
#endif
