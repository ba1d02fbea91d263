// The cloner's texts: zero-terminated, in GB2312 (Chinese characters as two
// bytes of A1h..FEh) and ASCII. Generated from cloner/fonts/messages.txt,
// which gives each one in UTF-8.
#pragma once

namespace cloner::msg {

// Role choice
extern const char szChoice[];    // network copy: choose this machine's role
extern const char szSend[];      // sender
extern const char szReceive[];   // receiver
// Message boxes
extern const char szError[];           // error (title)
extern const char szErrmsg[];          // packet driver not installed
extern const char szInitErrmsg[];      // packet driver initialisation failed
extern const char szOK[];              // OK (button)
extern const char szExit[];            // exit (button)
extern const char szDiskParamError[];  // disk parameters do not match
extern const char szDenyLogin[];       // login refused (title)
extern const char szDiskError[];       // the disk could not be read or written
// Sender and receiver screens
extern const char szVision[];            // program name and version
extern const char szInternetAddress[];   // the maker's web address
extern const char szStartSend[];         // start sending (button)
extern const char szWaitLogin[];         // waiting for login (title)
extern const char szNetAddr[];           // network address:
extern const char szDiskSize[];          // disk capacity:
extern const char szCyln[];              // cylinders:
extern const char szHead[];              // heads:
extern const char szSector[];            // sectors:
extern const char szCurrentPartition[];  // current partition:
extern const char szCurrentCyln[];       // current cylinder:
extern const char szCurrentHead[];       // current head:
extern const char szCurrentSector[];     // current sector:
extern const char szSendText[];          // numbers of the logged-in clients:
extern const char szRecDlg[];            // connect to host (title)
extern const char szConnect[];           // connecting to host...
extern const char szSendingDlg[];        // sending data (title)
extern const char szProText[];           // progress:
extern const char szSendedByte[];        // bytes sent:
extern const char szReByte[];            // bytes remaining:
extern const char szClientNum[];         // connected clients:
extern const char szLostClient[];        // disconnected clients:
extern const char szDelay[];             // network delay:
extern const char szSendFinish[];        // finished (title)
extern const char szRestart[];           // restart clients (button)
extern const char szShutDown[];          // shut down clients (button)
extern const char szRecvTitle[];         // receiving data (title)
extern const char szLocalAddr[];         // local address:
extern const char szSendAddr[];          // sender address:
extern const char szRecvByte[];          // bytes received:
extern const char szClientID[];          // this machine's network node number:
// Short fixed texts of the screens
extern const char szMegabyte[];    // "M" after a size in megabytes
extern const char szDelayRange[];  // "(+/-)" after the network delay
extern const char szColon[];       // ":" after a list number
extern const char szPercent0[];    // "0%" at the progress bar's left
extern const char szPercent100[];  // "100%" at its right
// The dialog pool is exhausted (English)
extern const char szNoMemory[];

// Every text above, for checks over all of them.
extern const char* const kAll[];
extern const unsigned kCount;

}  // namespace cloner::msg
