// The journal's file over the program's file wrappers, which switch a
// resident drive swap back on around every DOS call.
#include "kv/dosfile.h"
#include "kv/undo.h"

namespace kv {

UndoFile* UndoFileOpen(const char* name, const char* mode) {
  return reinterpret_cast<UndoFile*>(d_fopen(name, mode));
}
int UndoFileClose(UndoFile* f) { return d_fclose(reinterpret_cast<rt::File*>(f)) ? -1 : 0; }
size_t UndoFileRead(UndoFile* f, void* buf, size_t n) { return d_fread(buf, 1, n, reinterpret_cast<rt::File*>(f)); }
size_t UndoFileWrite(UndoFile* f, const void* buf, size_t n) {
  return d_fwrite(buf, 1, n, reinterpret_cast<rt::File*>(f));
}
int UndoFileSeek(UndoFile* f, uint32_t offset) {
  return d_fseek(reinterpret_cast<rt::File*>(f), int32_t(offset), 0) ? -1 : 0;
}
int UndoFileRemove(const char* name) { return d_unlink(name) ? -1 : 0; }

}  // namespace kv
