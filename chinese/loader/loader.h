// JQ.EXE: the loader's state and routines shared by its source files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <jq/driver.h>
#include <jq/image.h>
#include <jq/kernel_config.h>
#include <jq/plan.h>
#include <jq/settings.h>
#include <rt/far.h>
#include <rt/regs.h>

namespace jq {

// What the probes found.
struct Probes {
  uint8_t cpu = 2;
  bool cpuid = false;
  char vendor[14] = "";
  uint8_t pci = 0;
  uint8_t dos_major = 0, dos_minor = 0;
  uint8_t win_enhanced = 0;   // 18h under Windows enhanced mode
  uint16_t vm_id = 0;
  uint8_t vxd_kind = 0;
  rt::FarPtr vxd_entry;
  uint8_t adapter = 0;
  bool xms = false;
  rt::FarPtr xms_entry;
  uint16_t xms_version = 0, xms_revision = 0, xms_free_kb = 0;
  bool hma = false;
  uint8_t umb_provider = 0;
  uint16_t umb_largest = 0;
  uint16_t conv_paras = 0;
  bool ems = false;
  uint8_t ems_major = 0, ems_minor = 0;
  uint16_t ems_total_kb = 0, ems_free_kb = 0;
  bool vcpi = false;
  uint16_t ext_kb = 0;
  bool mouse = false;
  uint8_t dos_below5 = 0;
  uint16_t shell_seg = 0, shell_scan = 0;
};

// One loaded driver.
struct Loaded {
  uint16_t seg = 0;
  uint16_t paras = 0;  // resident
  char name[13] = "";
  bool initialised = false;
};

struct Loader {
  uint16_t language = 0;  // of the resident copy: 0 none, 1 Chinese on, 2 off
  uint8_t start_mode = 3;
  uint16_t saved_cursor = 0;
  char prog_dir[kPathMax] = "";
  char work_dir[kPathMax] = "";
  char prog_path[kPathMax] = "";
  char driver_arg[kPathMax] = " ";
  uint16_t allow_high = 1, allow_386 = 1, prompt_at_mode_set = 1;
  uint16_t direct_video_override = 0xFFFF, hard_scroll_override = 0xFFFF;
  uint16_t timer_refresh = 1, graph_cursor_override = 0xFFFF;
  uint16_t report = 0;
  bool warned = false;
  Probes probe;
  Settings set;
  Plan plan;
  Loaded font16, font24, display;
  uint16_t xms_handle = 0;  // the loader's 68 KB block of the 386 mapping
  MapBlock map;
  bool map_gdt_ready = false;
};

extern Loader g;
extern ImageDir jq_image_dir;

// Output through the DOS print-string call.
void Print(const char* s);
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Exit(uint8_t code);

// Segments of the pieces of the program image (font, kernel, drivers, loader).
uint16_t ImageStart();
uint16_t ModuleStart();
uint16_t FontSeg();
uint16_t ImageKernelSeg();
const ImageDriver* FindBuiltin(const char* name);

// DOS 5 and later: upper memory linked and the allocation strategy
// "upper memory only, first fit" while the object lives; both as they were
// afterwards.
class UpperMemoryFirst {
 public:
  UpperMemoryFirst();
  ~UpperMemoryFirst();

 private:
  uint16_t strategy_;
  uint8_t linked_;
};

// Whether a resident 16-dot font server answers (not this system's kernel).
bool FontServerPresent();

// Probes (system.cpp).
void ProbeSystem();
void ProbeMouse();
uint16_t ResidentState();
uint8_t CurrentMode();
const char* CpuName();
const char* AdapterText();

// Messages (messages.cpp).
void ShowBanner(uint16_t language);
void ShowUsage(uint16_t language);
void ShowRunning(uint16_t language);
void ShowBadOption(uint16_t language);
void ShowSplash();
void FatalStartError(uint8_t code);

// Installation (install.cpp).
void LoadConfig();
void InstallSystem();
void RestoreTextMode();
[[noreturn]] void AbortInstall(const char* text);
void ShowLoadWarning(const char* text);
void StayResident();
void ReportLoad();

// Utilities (utility.cpp).
void ListModesCommand();
void VideoModeCommand(const char* text);
void FontSizeCommand(uint8_t size);
void ReportSystem();
void SpdosVersionCommand(const char* text);
void InstallWindowsDriver(const char* text);

}  // namespace jq
