// The imaging package's side of a frame-grabber module: the records it shares with the module and the
// functions of the loading program that the module calls. Only the fields the module uses are named;
// everything between them is reserved space.
//
// The package lays its records out for 4-byte pointers. On a 64-bit host the pointers widen, so the
// fields keep their order and the layout asserted below is this module's own.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* Hproc_handle;
typedef int32_t Herror;
typedef int32_t Hkey;

constexpr Herror H_MSG_TRUE = 1;
constexpr uint32_t FG_TEXT_SIZE = 1024;
constexpr uint32_t FG_MAX_INSTANCES = 32;

// Value types of Hcpar.
constexpr int32_t HCPAR_LONG = 1;
constexpr int32_t HCPAR_DOUBLE = 2;
constexpr int32_t HCPAR_STRING = 4;

// One parameter value: the value at 0, its type byte at 8.
struct Hcpar {
  union {
    int32_t l;
    double f;
    char* s;
  } par;
  uint8_t type;
  uint8_t reserved[7];
};
static_assert(sizeof(Hcpar) == 16 && offsetof(Hcpar, type) == 8, "a parameter value is 16 bytes, type at 8");

// One image object; consecutive objects follow one another at 808-byte steps.
struct Himage {
  uint8_t bytes[808];
};
static_assert(sizeof(Himage) == 808, "image objects step by 808 bytes");

struct FGInstanceRecord;
struct FGClassRecord;

typedef FGInstanceRecord** (*FGOpenRequestProc)(Hproc_handle, FGInstanceRecord*);
typedef Herror (*FGOpenProc)(Hproc_handle, FGInstanceRecord*);
typedef Herror (*FGCloseProc)(Hproc_handle, FGInstanceRecord*);
typedef Herror (*FGGrabProc)(Hproc_handle, FGInstanceRecord*, Himage*, int32_t*);
typedef Herror (*FGInitProc)(Hproc_handle, FGClassRecord*);
typedef Herror (*FGGrabStartProc)(Hproc_handle, FGInstanceRecord*, double);
typedef Herror (*FGGrabAsyncProc)(Hproc_handle, FGInstanceRecord*, double, Himage*, int32_t*);
typedef Herror (*FGInfoProc)(Hproc_handle, int32_t, char**, Hcpar**, int32_t*);
typedef Herror (*FGSetParamProc)(Hproc_handle, FGInstanceRecord*, const char*, Hcpar*, int32_t);
typedef Herror (*FGGetParamProc)(Hproc_handle, FGInstanceRecord*, const char*, Hcpar*, int32_t*);

// The class record: written by the module's entry, read by the package.
struct FGClassRecord {
  uint8_t reserved0[1028];
  int32_t interface_version;  // 2
  uint8_t available;          // 1
  uint8_t reserved1[3];
  int32_t reserved_word;   // 0
  int32_t instance_limit;  // instances the module can open
  FGInstanceRecord* instance[FG_MAX_INSTANCES];
  FGOpenRequestProc open_request;
  FGOpenProc open;
  FGCloseProc close;
  FGGrabProc grab;
  FGGrabStartProc grab_start;
  FGGrabAsyncProc grab_async;
  void* reserved_proc[2];
  FGInfoProc info;
  FGSetParamProc set_param;
  FGGetParamProc get_param;
  void* reserved_proc2[2];
  // Defaults of the open call.
  int32_t horizontal_resolution;
  int32_t vertical_resolution;
  int32_t image_width;
  int32_t image_height;
  int32_t start_row;
  int32_t start_column;
  int32_t field;
  int32_t bits_per_channel;
  char color_space[FG_TEXT_SIZE];
  float gain;  // 1.0
  uint8_t external_trigger;
  char camera_type[FG_TEXT_SIZE];
  char device[FG_TEXT_SIZE];
  uint8_t reserved2[3];
  int32_t port;
  int32_t line_in;
};
static_assert(offsetof(FGClassRecord, interface_version) == 1028 &&
                  offsetof(FGClassRecord, available) == 1032 &&
                  offsetof(FGClassRecord, instance_limit) == 1040 &&
                  offsetof(FGClassRecord, instance) == 1048 &&
                  offsetof(FGClassRecord, open_request) == 1304 &&
                  offsetof(FGClassRecord, get_param) == 1384 &&
                  offsetof(FGClassRecord, horizontal_resolution) == 1408 &&
                  offsetof(FGClassRecord, color_space) == 1440 && offsetof(FGClassRecord, gain) == 2464 &&
                  offsetof(FGClassRecord, external_trigger) == 2468 &&
                  offsetof(FGClassRecord, camera_type) == 2469 && offsetof(FGClassRecord, device) == 3493 &&
                  offsetof(FGClassRecord, port) == 4520 && offsetof(FGClassRecord, line_in) == 4524,
              "the class record's 64-bit layout");

// One open device. Up to the adapter pointer the fields sit where the package puts them.
struct FGInstanceRecord {
  int32_t reserved0;
  int32_t horizontal_resolution;
  int32_t vertical_resolution;
  int32_t width_max;   // image width
  int32_t height_max;  // image height
  int32_t start_column;
  int32_t start_row;
  int32_t reserved1;
  int32_t bits_per_channel;
  char color_space[FG_TEXT_SIZE];
  uint8_t reserved2[5];
  char camera_type[FG_TEXT_SIZE];
  char device[FG_TEXT_SIZE];
  uint8_t reserved3[23];
  int32_t num_channels;
  uint8_t async_grab;
  uint8_t reserved4[11];
  void* gen_pointer;  // the module's instance
};
static_assert(
    offsetof(FGInstanceRecord, horizontal_resolution) == 4 && offsetof(FGInstanceRecord, height_max) == 16 &&
        offsetof(FGInstanceRecord, start_column) == 20 && offsetof(FGInstanceRecord, start_row) == 24 &&
        offsetof(FGInstanceRecord, bits_per_channel) == 32 && offsetof(FGInstanceRecord, color_space) == 36 &&
        offsetof(FGInstanceRecord, camera_type) == 1065 && offsetof(FGInstanceRecord, device) == 2089 &&
        offsetof(FGInstanceRecord, num_channels) == 3136 && offsetof(FGInstanceRecord, async_grab) == 3140 &&
        offsetof(FGInstanceRecord, gen_pointer) == 3152,
    "the instance record's 64-bit layout: the adapter pointer is 8-aligned");

// Defined by the loading program; the module finds them there when it is loaded.
Herror HXAlloc(Hproc_handle aProcID, size_t aBytes, const char* aFile, int32_t aLine, int32_t aKind,
               void* aPointer);
Herror HFgGetDefaults(Hproc_handle aProcID, FGClassRecord* aClass, Hcpar** aValues, int32_t* aCount);
Herror HNewImagePtr(Hproc_handle aProcID, Himage* aImage, int32_t aKind, int32_t aWidth, int32_t aHeight,
                    void* aPixels, int32_t aCopy);
Herror HProcessErr(const char* aCall, Herror aError, int32_t aLine, const char* aFile);
Herror IOSpyProcCall(const char* aCall, int32_t aLine, const char* aFile);
extern uint8_t HROInfo[];
}
