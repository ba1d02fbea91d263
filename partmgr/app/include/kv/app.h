// The partition manager program: start-up, command-line options, the main
// screen loop and every way out.
//
// Start-up sets the machine up (video-extension probe, critical-error and
// Ctrl-Break handling, the resident drive swap switched off, the console,
// the disks), handles the options, then runs the screen loop; the exit
// takes all of it down again, the Ctrl-Break way included (the break
// handler runs ExitProgram and lets DOS end the program).
#pragma once
#include <stdint.h>

namespace kv {

// Screen states.
constexpr int16_t SCREEN_MAIN = 1, SCREEN_EDIT_MENU = 2, SCREEN_ADVANCED = 3, SCREEN_PART_TOOL = 4;

// Option flags of ScanOptions.
constexpr uint16_t OPT_HELP = 0x01, OPT_MBR = 0x02, OPT_UNDO = 0x04, OPT_INVALID = 0x08;

struct OptionScan {
  uint16_t flags;
  const char* undoName;  // the argument after /undo (null without one)
};

// The arguments compared case-insensitively, left to right: "/mbr" flag
// 02h; "/undo" takes the next argument as the journal name and flag 04h (a
// second /undo, or /undo as the last argument, sets 08h and ends the
// scan); "/?" flag 01h; anything else flag 08h, the scan goes on.
OptionScan ScanOptions(int argc, char** argv);

extern "C" {

extern int16_t ScreenState, PrevScreenState;
extern int16_t ExpertMode;  // 0 or 1
extern int16_t RedrawFlag;  // the loop redraws the boot-manager frame

// 0, or 1 when the program must end (SystemInit failed, no disks, or the
// user chose not to go on without a hard disk).
int StartUp();
// 0, or -1 (no memory for the disk objects: message 0).
int SystemInit();
// Closes every open file and every disk (last first), the console back to
// text mode, the drive swap on again, the INT 24h and INT 23h vectors back.
void SystemShutdown();
// The warning when partition tables were written, SystemShutdown, "Bye
// Bye!" on standard output.
void ExitProgram();
void SetScreen(int16_t state);

// The break handler: on, a Ctrl-C or Ctrl-Break seen by DOS runs
// ExitProgram and ends the program; off, the break is ignored (while
// partition tables are written).
void CtrlBreakOn();
void CtrlBreakOff();
// The INT 23h vector back as it was before CtrlBreakOn (around the DOS
// shell's child and at the exit).
void CtrlBreakRelease();

// The INT 24h handler: answers "ignore" (AL = 0) at once.
void CriticalErrorStub();
// Saves the INT 24h vector and points it at CriticalErrorStub; puts the
// saved one back (and forgets it) when one is saved.
void HookCriticalError();
void UnhookCriticalError();

// ConsoleInit and ConsoleDone, with the INT 43h vector that setting the
// graphics mode changes put back afterwards.
void ScreenTake();
void ScreenGiveBack();

// Open / Close on every disk object, the last one first.
void OpenAllDisks();
void CloseAllDisks();

// INT 10h AH=91h through CallInt: 1 when a resident video extension
// answered (AH changed); with its DH bit 7 clear ESC "IA" is written to
// standard output.
int VideoExtProbe();

// 1 when an option was handled (the program then ends), else 0.
int ParseOptions(int argc, char** argv);
void HelpText();
void AboutBox();

// The boot-manager screen: the frame (the screen cleared first when asked)
// with the item list's heading and numbers, the title row, and the three
// menus at the bottom right. Each menu runs from its start item and
// returns the next one, or -1 to end the program.
void DrawMainFrame(int clear);
int MainMenu(int start);
int EditMenuScreen(int start);
int AdvancedMenu(int start);

// Start-up hooks of the partition tool and the boot-menu editor, and the
// title line (mode 0: the title row; 1: the expert-mode mark).
void ResetPartTool();
void ClearBootMenu();
void DrawTitle(int mode);

}  // extern "C"

}  // namespace kv
