// The journal's file over stdio, for host builds.
#include <cstdio>

#include "kv/undo.h"

namespace kv {

// Maps the journal's file calls one to one onto stdio. An UndoFile is a FILE under another pointer
// type, so only pointers from UndoFileOpen may be passed back in.
UndoFile* UndoFileOpen(const char* name, const char* mode) {
  return reinterpret_cast<UndoFile*>(std::fopen(name, mode));
}
int UndoFileClose(UndoFile* f) { return std::fclose(reinterpret_cast<FILE*>(f)) ? -1 : 0; }
// With an item size of 1 the result counts bytes.
size_t UndoFileRead(UndoFile* f, void* buf, size_t n) { return std::fread(buf, 1, n, reinterpret_cast<FILE*>(f)); }
size_t UndoFileWrite(UndoFile* f, const void* buf, size_t n) {
  return std::fwrite(buf, 1, n, reinterpret_cast<FILE*>(f));
}
int UndoFileSeek(UndoFile* f, uint32_t offset) {
  return std::fseek(reinterpret_cast<FILE*>(f), long(offset), SEEK_SET) ? -1 : 0;
}
int UndoFileRemove(const char* name) { return std::remove(name) ? -1 : 0; }

}  // namespace kv
