// What the kernel's services share: the fixed front of the image (the
// configuration fields the loader wrote, the hook table with the saved old
// vectors), the busy byte, calls of the old vectors and of the drivers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <jq/kernel_config.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <jq/display.h>

namespace jqk {

// The image's first byte: every fixed field is kernel_front[offset].
extern "C" uint8_t kernel_front[];
extern "C" uint8_t kernel_busy;
extern "C" uint8_t serial_quiet;
extern "C" uint16_t last_tick;
extern "C" uint16_t pattern;
extern "C" uint32_t old_vectors[9];
extern "C" uint8_t iret_here[];

// Slots of old_vectors (the hook table's order).
enum Hook : uint8_t { kOld08, kOld09, kOld10, kOld16, kOld21, kOld2F, kOld33, kOld18, kOld7F };

// KernelBusy bits (bit 6: a display-driver call runs, so that neither the
// tick work nor the mouse pointer enters the driver from an interrupt).
constexpr uint8_t kBusyTick = 1, kBusyKeyboard = 2, kBusyVideo = 4, kBusyDriver = 0x40;

inline uint8_t& K8(uint16_t off) { return kernel_front[off]; }
inline uint16_t K16(uint16_t off) { return uint16_t(kernel_front[off] | kernel_front[off + 1] << 8); }
inline uint32_t K32(uint16_t off) { return uint32_t(K16(off)) | uint32_t(K16(off + 2)) << 16; }
inline jq::KernelSettings& Settings() {
  return *reinterpret_cast<jq::KernelSettings*>(kernel_front + jq::kcfg::kSettings);
}
// The display driver's kernel entry as a far pointer (segment:offset), 0 when none.
inline uint32_t DisplayEntry() {
  const auto& s = Settings();
  return s.display_entry[1] ? uint32_t(s.display_entry[1]) << 16 | s.display_entry[0] : 0;
}

inline rt::Regs NewRegs() {
  rt::Regs r{};
  r.ds = r.es = rt::data_seg();
  return r;
}
// The old handler of a hooked vector, called as INT (PUSHF + far call).
inline void CallOld(Hook h, rt::Regs& r) { rt_call_handler(old_vectors[h], &r); }
// A DOS call through the saved vector (never through our own hook).
inline void Dos(rt::Regs& r) { CallOld(kOld21, r); }
// The display driver's function `fn` with the other registers of r.
void Driver(uint8_t fn, rt::Regs& r);
// The same without the mouse pointer's look at what it draws.
void DriverCall(uint8_t fn, rt::Regs& r);
uint16_t Driver(uint8_t fn, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);

// The caller's registers into a call record and back (for calls that the
// kernel hands on with a far call and then answers itself).
rt::Regs RegsOf(const rt::Frame* f);
void BackToFrame(const rt::Regs& r, rt::Frame* f);

inline void EnableInterrupts() { rt::sti(); }
inline void DisableInterrupts() { rt::cli(); }
// FLAGS before interrupts go off, for RestoreFlags.
inline uint16_t SaveFlagsCli() {
  const uint16_t f = rt::save_flags();
  rt::cli();
  return f;
}
inline void RestoreFlags(uint16_t f) { rt::restore_flags(f); }

// BIOS data area.
inline rt::FarPtr Bda(uint16_t off) { return rt::FarPtr(0x40, off); }

// ---- text emulation (text.cpp) ----
extern uint8_t display_state;  // 0 off, 1 on, 2 suspended
// The display driver's DISPLAY_PARAMS, read at every mode set.
extern rt::FarPtr driver_params;
// The INT 10h functions other than AH=DBh/FFh; false: the BIOS serves it.
bool EmulateVideo(rt::Frame* f);
// DB18h: on (true) or off.
void SwitchChineseDisplay(bool on);
// Work of one timer tick (the kernel's own stack, bit 0 of KernelBusy set).
void TickWork();
uint8_t RowHeight();
uint8_t Columns();
uint8_t TextRows();
uint16_t BaseMode();
bool Watching();
// The cursor's cell (BIOS position of the active page).
uint16_t CursorPos();
// The character/attribute word of a cell and its class (CELL_SHADOW flags:
// 10h first, 20h second byte of a two-byte character, 0 otherwise).
uint16_t CellWord(uint8_t row, uint8_t col);
uint8_t CellClass(uint8_t row, uint8_t col);
// Every cell drawn again (after a colour or table change).
void RepaintScreen();
// The emulated cursor taken off the screen (it comes back at the next tick).
void RemoveCursor();
void CursorOn(uint8_t on);
uint8_t CursorEnabled();
// DB1Dh: no cell is drawn while frozen; thawing repaints.
void SetFreeze(uint8_t on);
uint8_t Frozen();
// DB2Bh: the cells of a rectangle drawn again.
void RedrawRect(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
extern uint8_t char_map_on;
extern uint8_t char_map[256];
void InitCharMap();
// DB2Ch: the tick work may draw the clock (0) or not.
extern uint8_t clock_stopped;
// DB40h: watching the program's text buffer (only where the driver allows it).
void SetWatching(uint8_t on);
// One cell (and the other half of its character) drawn again from the text.
void RedrawCell(uint8_t row, uint8_t col);
void MouseRowDrawn(uint8_t row);
// Blink mode back to intensity (background bit 7 is a colour again).
void ResetBlink();
// Draws one cell, or a two-byte character over two cells, at any row the
// driver draws (the prompt row lies below the text rows).
void DrawCellAt(uint8_t row, uint8_t col, uint16_t word);
void DrawPairAt(uint8_t row, uint8_t col, uint16_t first, uint16_t second);
// The row the prompt line is drawn on, and whether the driver gives it an
// area of its own below the text.
uint8_t PromptRow();
bool SeparatePromptArea();
// A text write happened (resets the tick count the prompt line waits on).
extern uint8_t ticks_since_write;
// The mouse pointer follows the screen (mouse.cpp).
void MousePointerTick();
void MouseScreenChanged();
void MouseBeforeSwitch();
void MouseAfterSwitch();
// The graphic pointer's pixels are on the screen; the driver's drawing
// function `fn` with registers r is about to run (Driver calls it).
extern uint8_t pointer_on_screen;
// The program has the pointer shown (the counter at 0).
extern uint8_t pointer_visible;
void PointerBeforeDraw(uint8_t fn, const rt::Regs& r);
// The pointer drawn where the mouse is now (after a service drew).
void MouseCatchUp();

// ---- frame (services.cpp) ----
void PollTickWork();
// DB13h: unload (AX as the caller gets it).
uint16_t UnloadRequest();
// The InDOS and critical-error flags: DOS may be called from here.
bool DosIdle();
// INT 16h AH=05h (the BIOS buffer) and AH=10h/11h through the old vector.
uint16_t OldKey(uint8_t ah, uint16_t cx = 0, bool* none = nullptr);
// A short tone of the speaker (PIT divisor, delay units).
void Beep(uint16_t divisor, uint8_t units);

// ---- keyboard (keys.cpp) ----
extern uint8_t hot_key_level;
extern uint8_t swallow_alt;
bool PutKey(uint16_t key);
// A converted character (lead, trail) queued as two key words, both or none.
bool PutPair(uint8_t lead, uint8_t trail);
// ConvertKey and the queue: a key as typed, or a method's result byte.
void QueueConverted(uint16_t key);
void ResetWholeChar();
// Runs the menu of the hot key (keys read from the old INT 16h).
void ClearKeyQueue();
// After unload: the reads still waiting are the BIOS's.
void KeysUnloaded();

// ---- input methods and prompt line (input.cpp) ----
extern uint8_t chinese_input_on;
extern uint8_t current_method;
extern uint8_t ascii_slot;
void SetChineseInput(uint8_t dl, rt::Frame* f = nullptr);
void SelectInputMethod(uint8_t bl, rt::Frame* f = nullptr);
void ActivateInputMethod();
// Hands a key to the current input method (Chinese input on).
void FeedInputMethod(uint16_t key);
// The prompt line in its current form, drawn.
void DrawPromptLine();
void PromptClear();
void PromptText(uint8_t col, const char* text, uint8_t attr);
void PromptFlush();
// The prompt line in the BIOS text screen's last row (windowed DOS box),
// and what it covered put back.
void PromptToText();
void PromptOffText();
// Text drawn over a prompt line that shares the last row, and its redraw.
void PromptCovered();
void PromptUncover();
uint8_t PromptColour(uint8_t ch);
// INT 10h AH=14h/20h and DB50h-DB5Fh (fn = AL and 7, or 80h/43h).
void PromptService(rt::Frame* f, uint8_t fn, bool from14);
// INT 16h AH=DBh AL=10h-23h.
void InputService(rt::Frame* f);
// After a mode set: the prompt line back and the method re-activated.
void InputAfterModeSet();
// The method's composition and the exchange area cleared.
void ClearInputState();
// The method programs of the other Chinese system, freed at unload.
void FreeForeignMethods();
// Registration for the other system's methods (INT 16h AH=23h).
bool RegisterInputMethod(uint32_t entry, uint16_t name_seg, uint16_t name_off, uint8_t id, uint8_t limit,
                         uint8_t type, uint16_t act, uint16_t deact, uint8_t& slot);
uint32_t MethodEntry(uint8_t slot);
struct KeyHook {
  uint8_t shift;
  uint16_t key;
  uint8_t id;
  uint8_t flags;
  uint32_t routine;
};
extern KeyHook key_hooks[3];

// ---- message translation (translate.cpp) ----
// INT 21h AH=02h/09h/40h; true when the call was answered.
bool TranslateDos(rt::Frame* f);
// Where the InDOS flag lies (found at the first DOS call).
void NoteDosFlags();

// ---- mouse and the other system's calls (mouse.cpp) ----
bool MouseService(rt::Frame* f);  // false: on to the real driver
bool CompatKeyService(rt::Frame* f);  // INT 16h AH=21h-2Ah, DB00h/DB80h

// ---- the 386 text window and Windows (window.cpp) ----
extern uint8_t window_state[2];  // 18h mapped
// AL bit 0 map, bit 1 window 2; AX result (0 success).
uint16_t MapTextWindow(uint8_t al);
void VxdNotify(uint16_t ax);
// The BIOS sets `mode` itself: window 1 is unmapped for mode 7 (and kept
// in mind), window 2 always.
void LeaveTextWindows(uint16_t mode);
// Window 1 mapped again when the kernel had unmapped it.
void RemapTextWindow1();

}  // namespace jqk
