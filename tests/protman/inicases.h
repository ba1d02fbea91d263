// PROTOCOL.INI texts and the image each gives, as inidump.h writes it:
// the parser's rules (iniparse.h) case by case, the number/string rule both
// ways. Run on the host and, through PROTMAN.DOS and PMTEST.COM, in the
// bench.
#pragma once

namespace protman {

// Pairs each input text with the exact dump expected for it, plus a label saying which rule the
// pair pins down. The expected text follows dump_image's layout: a number appears in decimal and
// as eight hex digits, a string in quotes, so a value parsed as the wrong type changes the text.
struct IniCase {
  const char* what;
  const char* ini;
  const char* image;
};

// Expected images end lines with LF alone, even where the input has CR LF. The number cases sit on
// both sides of the 32-bit limit: 4294967295 is a number, 4294967296 stays a string. A semicolon
// cuts an unquoted value (x;y gives "x") but not a quoted one, and a,,b keeps its empty middle
// value.
inline const IniCase kIniCases[] = {
    {"mixed case: section kept, keyword upper-cased", "[Qarnd_NIF]\r\n  DriverName = QArnd$\r\n",
     "[Qarnd_NIF]\nDRIVERNAME = \"QArnd$\"\n"},
    {"decimal and hex numbers", "[s]\nA=1514\nB = 0x300\nC=0XfFfFfFfF\nD = 0\n",
     "[s]\nA = 1514 0x000005EA\nB = 768 0x00000300\nC = 4294967295 0xFFFFFFFF\nD = 0 0x00000000\n"},
    {"what is not a number is a string",
     "[s]\nA = 12a\nB = -5\nC = 0x\nD = 0x12G\nE = 4294967296\nF = 0x100000000\nG = 3 4\n",
     "[s]\nA = \"12a\"\nB = \"-5\"\nC = \"0x\"\nD = \"0x12G\"\nE = \"4294967296\"\nF = \"0x100000000\"\nG = \"3 4\"\n"},
    {"quoted values are strings, kept whole", "[s]\nA = \"1234\"\nB = \"a, b ; c\"\nC = \"open\n",
     "[s]\nA = \"1234\"\nB = \"a, b ; c\"\nC = \"open\"\n"},
    {"lists of values", "[s]\nBINDINGS = nif1, nif2 ,3,\"x\"\nE = a,,b\n",
     "[s]\nBINDINGS = \"nif1\", \"nif2\", 3 0x00000003, \"x\"\nE = \"a\", \"\", \"b\"\n"},
    {"comments and blank lines", "; head\n\n[s] ; section\n\n   ; indented\nA = 1 ; one\nB = x;y\n\t\n",
     "[s]\nA = 1 0x00000001\nB = \"x\"\n"},
    {"keywords without values", "[s]\nFLAG\nEMPTY =\nK2 = ;c\n", "[s]\nFLAG =\nEMPTY =\nK2 =\n"},
    {"sections without keywords, lines before any section", "X = 1\n[a]\n[b]\nK = 2\n[c]\n",
     "[a]\n[b]\nK = 2 0x00000002\n[c]\n"},
    {"long names are cut to 15", "[ABCDEFGHIJKLMNOPQ]\nabcdefghijklmnopq = v\n",
     "[ABCDEFGHIJKLMNO]\nABCDEFGHIJKLMNO = \"v\"\n"},
    {"LF-only lines, Ctrl-Z ends the file", "[s]\nA=1\n\x1a[t]\nB=2\n", "[s]\nA = 1 0x00000001\n"},
    {"no sections", "; nothing\n", ""},
    {"keywords with blanks inside", "[s]\nRECEIVE BUFFERS = 3\n  MAX  FRAME\t= 1514\n",
     "[s]\nRECEIVE BUFFERS = 3 0x00000003\nMAX  FRAME = 1514 0x000005EA\n"},
};

}  // namespace protman
