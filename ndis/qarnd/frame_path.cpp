// The work every frame does, compiled as one unit for speed (the rest of
// the driver is built for size): the chip layer's interrupt service, rings
// and send, the DLI's buffers, send and receive dispatch, and the upper
// edge's transmit and indication, each layer's share in its own source.
// As one unit the small steps between the layers (QARND_HOT) are taken
// into their callers; their other callers call them as functions.
#pragma GCC diagnostic ignored "-Wattributes"
#include "chip/frame_path.cpp"
#include "core/dli_path.cpp"
#include "upper/port_path.cpp"
#include "upper/transmit.cpp"
#include "upper/indicate.cpp"
