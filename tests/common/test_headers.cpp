// The program that makes the test programs' shared precompiled header (cmake/QvTargets.cmake); it is
// built for the header only and never run.
int main() { return 0; }
