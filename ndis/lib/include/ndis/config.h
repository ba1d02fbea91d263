// Where the library's load-time code goes. The PROTOCOL.INI walk, the
// protocol manager requests, the instance name search, VDS presence and
// lock, and the timer hook run only while a driver initialises. By default
// they are resident code, so that programs may call them at any time; a
// driver that gives its initialisation part back to DOS builds the library
// with
//     DEFINES NDIS_INIT_ONLY=RT_INIT
// and they go after the break address with its own initialisation code
// (the link then refuses any call to them from resident code).
#pragma once
#include <rt/config.h>

#ifndef NDIS_INIT_ONLY
#define NDIS_INIT_ONLY
#endif
