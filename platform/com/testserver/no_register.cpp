// A module that loads but has no registration entry points: what qv-regsvr must refuse with a reason.
extern "C" __attribute__((visibility("default"))) int QvComTestPlainModule() { return 1; }
