# Building DOS programs with the machine's g++, GNU as and ld.
#
# dos_program(NAME <target>
#     MODEL tiny|small|medium|sys
#     SOURCES <file or unit>...      C++ (.cpp) and assembly (.S) sources and units
#                                    (dos_unit); in the medium model those of the
#                                    main code segment
#     [LINK <unit>...]               further units of the main code segment
#     [SEGMENT <name> <file or unit>...]...  medium: a further code segment;
#                                    sys: a load-time code segment (below)
#     [GATES <function>...]          medium, sys: the functions that other segments call
#                                    (C names, or C++ names without parameters,
#                                    or full C++ signatures for overloads)
#     [GATE_STACK <bytes>]           medium, sys: the gates' side stack (default 512,
#                                    12 bytes per nested crossing)
#     [OUTPUT <FILE.EXT>]            default NAME upper-cased with .COM (tiny),
#                                    .EXE (small, medium) or .SYS (sys)
#     [DIST]                         ship it: dist/ and the floppy image
#     [ARCH8086]                     hand-written 8086 assembly only: no start-up code,
#                                    no runtime library, every instruction audited
#                                    against the 8086 opcode table
#     [NO_STARTUP]                   the program brings its own entry (_start)
#     [STACK <bytes>]                stack size (default 4096; sys 1024)
#     [RDTSC]                        the program may use RDTSC
#     [CPUID]                        the program may use CPUID (after probing for it)
#     [CHECK_OPTIONS <opt>...]       further dosck options (tools/dosck/dosck.cpp),
#                                    such as the checks a carried code image needs
#     [DEVICE_NAME <name>]           sys: the start-up makes the device header
#     [DEVICE_ATTR <value>]          sys: its attribute word (default 0x8000)
#     [INCLUDES <dir>...] [DEFINES <name[=value]>...] [COMPILE_OPTIONS <opt>...]
#     [DEPENDS <file or target>...]  what the compiles wait for (generated headers)
#     [START_DEFINES <name[=value]>...]   for the start-up code only;
#                                    RT_TEST_NO386 makes it act as on a CPU below
#                                    the 386 (tests of that path)
#     [NO_CHECK])                    link without the post-link checks (only for
#                                    the checker's own broken fixtures)
#
#   Makes the custom target <target> (in ALL) that builds the file in the current
#   binary folder. Target properties: DOS_FILE (the file), DOS_ELF (the linked ELF,
#   with relocations, for tools and tests), DOS_MAP (the linker map).
#
#   Models: tiny = one segment at 100h (.COM); small = code and data segments, MZ
#   header without relocations; medium = code segments MAIN (SOURCES, start-up,
#   runtime) and the SEGMENTs, one data segment, calls between them through the
#   generated gates (runtime/gates/mkgates.cpp); sys = device driver, header at 0,
#   resident part then the initialisation part (RT_INIT...) after __break.
#   A sys driver whose load-time code outgrows its one segment names that code's
#   sources in SEGMENT lists: each becomes a load-time code segment after the
#   initialisation part (runtime/ld/sys_segments.ld.in), given back to DOS with
#   it when INIT returns. Such a segment's code runs with CS = its segment and
#   DS = SS = the load segment; its data joins the initialisation part's data.
#   Calls between the resident segment and a load-time segment go through the
#   gates (GATES: every resident function the load-time code calls, and dev_init,
#   which the start-up calls), as in the medium model; dosck refuses any call or
#   address from the resident part into a load-time segment (only the start-up
#   calls dev_init). Functions that read CS to make a far address of resident
#   code must be resident and gated, not inline in the load-time code.
#   Code is 386 code (g++ -m16); C++ programs get the start-up code of their model
#   (runtime/start), which checks for a 386 and calls
#       extern "C" int dos_main(char* tail)
#   (see runtime/start/include/rt/start.h), and link the runtime library rt_dos.
#   Every link runs dosck (tools/dosck); a finding fails the build.
#
# dos_blob(NAME <target> SOURCES <file.S>... SIZE <bytes>
#     [ORG <address>]                link address (default 0; a boot sector 0x7c00)
#     [SIGNATURE <hex>]              the image must end with these bytes (55aa)
#     [PAD]                          fill with zeros up to SIZE (minus the signature)
#                                    and append the signature
#     [ARCH8086] [OUTPUT <file>] [DIST] [INCLUDES ...] [DEFINES ...] [NO_CHECK]
#     [CHECK_OPTIONS <opt>...])      further dosck options, as for dos_program
#   A raw image of fixed size from assembly: code in .text (audited), data in .data.
#   dosck fails the build when the image is not exactly SIZE bytes or lacks the
#   signature.
#
# dos_unit(<target> ...)  (below)
#   A unit of DOS sources with its include folders and flags on an INTERFACE
#   target; programs, libraries and checks name it in SOURCES, SEGMENT or LINK.
#
# dos_library(<target> OUTPUT <lib.a> SOURCES <file or unit>... [LINK <unit>...]
#     [INCLUDES ...] [DEFINES ...])
#   An archive of objects compiled with the DOS flags.
#
# dos_syntax_check(<target> SOURCES <file>... | HEADERS <file>...
#     [INCLUDES ...] [DEPENDS <file>...] [LINK <unit>...])
#   (In ALL) compiles each source, or each header alone, with the DOS flags
#   and no C++ library within reach (-nostdinc++), warnings as errors, so
#   that portable code stays buildable for the programs.
#
# dist_files(FILES <file>... [DEPENDS <target>...])
#   Ships further files (licences next to the binaries) in dist/.

set(DOS_CXX_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-pic -fno-stack-protector -fno-threadsafe-statics
  -mgeneral-regs-only -mregparm=3 -fcf-protection=none -fno-common
  -ffunction-sections -fdata-sections -std=c++20 -fstack-usage
  -Wall -Wextra)
set(DOS_ASM_FLAGS -m16)
set(DOS_DEFINES RT_DOS=1)
set(DOS_INCLUDE_DIRS
  ${CMAKE_SOURCE_DIR}/runtime/include
  ${CMAKE_SOURCE_DIR}/runtime/start/include)
set(DOS_RUNTIME_DIR ${CMAKE_SOURCE_DIR}/runtime)
set(DOS_RUNTIME_LIB ${CMAKE_BINARY_DIR}/runtime/librt_dos.a)
set(DOS_LINK_SCRIPT ${CMAKE_SOURCE_DIR}/runtime/ld/link.cmake)

find_program(DOS_LD NAMES ld REQUIRED)
find_program(DOS_OBJCOPY NAMES objcopy REQUIRED)
find_program(DOS_AR NAMES ar REQUIRED)

# Objects of one program or library: <objdir>/<source path>.o, one custom command
# each, with the compiler's header dependencies.
function(_dos_compile out_var objdir)
  cmake_parse_arguments(C "" "" "SOURCES;INCLUDES;DEFINES;OPTIONS;DEPENDS" ${ARGN})
  set(incs)
  foreach(d ${DOS_INCLUDE_DIRS} ${C_INCLUDES})
    get_filename_component(d ${d} ABSOLUTE)
    list(APPEND incs -I${d})
  endforeach()
  set(defs)
  foreach(d ${DOS_DEFINES} ${C_DEFINES})
    list(APPEND defs -D${d})
  endforeach()
  set(objs)
  foreach(src ${C_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "../" "__/" rel "${rel}")
    set(obj ${objdir}/${rel}.o)
    get_filename_component(dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".S" OR ext STREQUAL ".s")
      set(flags ${DOS_ASM_FLAGS})
      set(opts)
    elseif(ext STREQUAL ".cpp" OR ext STREQUAL ".cc")
      set(flags ${DOS_CXX_FLAGS})
      set(opts ${C_OPTIONS})
    else()
      message(FATAL_ERROR "DOS build: do not know how to compile ${src}")
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} ${opts} ${incs} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${C_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "DOS ${rel}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

# dos_unit(<target>
#     [SOURCES <file>...]            sources compiled into each program that links it
#     [INCLUDES <dir>...]            include folders for the unit and every user
#     [DEFINES <name[=value]>...]    definitions for the unit and every user
#     [COMPILE_OPTIONS <opt>...]     options for the unit's own sources only
#     [DEPENDS <file or target>...]  what the unit's compiles wait for
#     [LINK <unit>...])              units this one needs (their sources come along)
#   Records a unit of DOS code on an INTERFACE target. A program, library or
#   compile check names units in SOURCES, in a SEGMENT list or after LINK; each
#   unit's sources are compiled once per program, into the segment that names it
#   (a unit pulled in only through LINK goes where its first user goes). The
#   unit's INCLUDES are also the target's INTERFACE_INCLUDE_DIRECTORIES, so host
#   builds of the same sources may link the unit for its include folders.
function(dos_unit name)
  cmake_parse_arguments(U "" "" "SOURCES;INCLUDES;DEFINES;COMPILE_OPTIONS;DEPENDS;LINK" ${ARGN})
  set(srcs)
  foreach(s ${U_SOURCES})
    get_filename_component(s ${s} ABSOLUTE)
    list(APPEND srcs ${s})
  endforeach()
  set(incs)
  foreach(d ${U_INCLUDES})
    get_filename_component(d ${d} ABSOLUTE)
    list(APPEND incs ${d})
  endforeach()
  foreach(l ${U_LINK})
    if(NOT TARGET ${l})
      message(FATAL_ERROR "dos_unit(${name}): LINK ${l} is not a unit defined before it")
    endif()
  endforeach()
  add_library(${name} INTERFACE)
  set_target_properties(${name} PROPERTIES
    DOS_UNIT TRUE
    DOS_UNIT_SOURCES "${srcs}"
    DOS_UNIT_INCLUDES "${incs}"
    DOS_UNIT_DEFINES "${U_DEFINES}"
    DOS_UNIT_OPTIONS "${U_COMPILE_OPTIONS}"
    DOS_UNIT_DEPENDS "${U_DEPENDS}"
    DOS_UNIT_LINK "${U_LINK}")
  if(incs)
    target_include_directories(${name} INTERFACE ${incs})
  endif()
  foreach(l ${U_LINK})
    target_link_libraries(${name} INTERFACE ${l})
  endforeach()
endfunction()

function(_dos_is_unit out item)
  set(r FALSE)
  if(TARGET ${item})
    get_target_property(u ${item} DOS_UNIT)
    if(u)
      set(r TRUE)
    endif()
  endif()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# Splits a list of sources and unit names: <prefix>_FILES, <prefix>_UNITS.
function(_dos_split prefix)
  set(files)
  set(units)
  foreach(a ${ARGN})
    _dos_is_unit(u ${a})
    if(u)
      list(APPEND units ${a})
    else()
      list(APPEND files ${a})
    endif()
  endforeach()
  set(${prefix}_FILES ${files} PARENT_SCOPE)
  set(${prefix}_UNITS ${units} PARENT_SCOPE)
endfunction()

# The units named and every unit they link, each once, users first.
function(_dos_closure out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo u)
    if(u IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${u})
    get_target_property(links ${u} DOS_UNIT_LINK)
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Usage requirements of a set of units: <prefix>_INCLUDES, _DEFINES, _DEPENDS.
function(_dos_usage prefix)
  _dos_closure(all ${ARGN})
  set(incs)
  set(defs)
  set(deps)
  foreach(u ${all})
    foreach(p INCLUDES DEFINES DEPENDS)
      get_target_property(v ${u} DOS_UNIT_${p})
      if(v)
        if(p STREQUAL "INCLUDES")
          list(APPEND incs ${v})
        elseif(p STREQUAL "DEFINES")
          list(APPEND defs ${v})
        else()
          list(APPEND deps ${v})
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES incs)
  list(REMOVE_DUPLICATES defs)
  list(REMOVE_DUPLICATES deps)
  set(${prefix}_INCLUDES ${incs} PARENT_SCOPE)
  set(${prefix}_DEFINES ${defs} PARENT_SCOPE)
  set(${prefix}_DEPENDS ${deps} PARENT_SCOPE)
endfunction()

# Compiles the files and units of one segment (or library): objects in <out_var>.
# Shared arguments come in INCLUDES/DEFINES/OPTIONS/DEPENDS; each unit adds its
# own COMPILE_OPTIONS for its own sources. DONE names a variable in the caller
# holding the sources compiled so far, so that a source is compiled once.
function(_dos_compile_parts out_var objdir)
  cmake_parse_arguments(C "" "DONE" "FILES;UNITS;INCLUDES;DEFINES;OPTIONS;DEPENDS" ${ARGN})
  set(done ${${C_DONE}})
  set(objs)
  set(files)
  foreach(f ${C_FILES})
    get_filename_component(f ${f} ABSOLUTE)
    if(NOT f IN_LIST done)
      list(APPEND files ${f})
      list(APPEND done ${f})
    endif()
  endforeach()
  if(files)
    _dos_compile(o ${objdir} SOURCES ${files} INCLUDES ${C_INCLUDES} DEFINES ${C_DEFINES}
      OPTIONS ${C_OPTIONS} DEPENDS ${C_DEPENDS})
    list(APPEND objs ${o})
  endif()
  foreach(u ${C_UNITS})
    get_target_property(us ${u} DOS_UNIT_SOURCES)
    get_target_property(uo ${u} DOS_UNIT_OPTIONS)
    if(NOT uo)
      set(uo)
    endif()
    set(files)
    foreach(f ${us})
      if(NOT f IN_LIST done)
        list(APPEND files ${f})
        list(APPEND done ${f})
      endif()
    endforeach()
    if(files)
      _dos_compile(o ${objdir} SOURCES ${files} INCLUDES ${C_INCLUDES} DEFINES ${C_DEFINES}
        OPTIONS ${C_OPTIONS} ${uo} DEPENDS ${C_DEPENDS})
      list(APPEND objs ${o})
    endif()
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
  set(${C_DONE} ${done} PARENT_SCOPE)
endfunction()

function(dos_library name)
  cmake_parse_arguments(L "" "OUTPUT" "SOURCES;INCLUDES;DEFINES;COMPILE_OPTIONS;LINK" ${ARGN})
  _dos_split(l ${L_SOURCES} ${L_LINK})
  _dos_closure(units ${l_UNITS})
  _dos_usage(u ${units})
  set(done)
  _dos_compile_parts(objs ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir DONE done
    FILES ${l_FILES} UNITS ${units} INCLUDES ${L_INCLUDES} ${u_INCLUDES}
    DEFINES ${L_DEFINES} ${u_DEFINES} OPTIONS ${L_COMPILE_OPTIONS} DEPENDS ${u_DEPENDS})
  set_property(GLOBAL PROPERTY DOS_LIBRARY_OBJECTS_${name} ${objs})
  # The archive is made afresh each time, so that removed sources leave no members.
  add_custom_command(OUTPUT ${L_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${L_OUTPUT}
    COMMAND ${DOS_AR} rcs ${L_OUTPUT} ${objs}
    DEPENDS ${objs}
    COMMENT "DOS library ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${L_OUTPUT})
endfunction()

# The link of every model runs runtime/ld/link.cmake with a generated parameter
# file: ld, then (medium, sys with SEGMENT) the gate generator, objcopy to the
# DOS file, dosck.
function(_dos_link name)
  cmake_parse_arguments(K "" "MODEL;OUT;PARAMS" "DEPENDS;CONTENT" ${ARGN})
  file(GENERATE OUTPUT ${K_PARAMS} CONTENT "${K_CONTENT}")
  add_custom_command(OUTPUT ${K_OUT}
    COMMAND ${CMAKE_COMMAND} -DPARAMS=${K_PARAMS} -P ${DOS_LINK_SCRIPT}
    DEPENDS ${K_DEPENDS} ${K_PARAMS} ${DOS_LINK_SCRIPT} dosck
    COMMENT "DOS link ${name}"
    VERBATIM)
endfunction()

function(_dos_register_dist target file)
  set_property(GLOBAL APPEND PROPERTY DOS_DIST_FILES ${file})
  set_property(GLOBAL APPEND PROPERTY DOS_DIST_TARGETS ${target})
endfunction()

function(dist_files)
  cmake_parse_arguments(D "" "" "FILES;DEPENDS" ${ARGN})
  foreach(f ${D_FILES})
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    set_property(GLOBAL APPEND PROPERTY DIST_EXTRA_FILES ${f})
  endforeach()
  if(D_DEPENDS)
    set_property(GLOBAL APPEND PROPERTY DOS_DIST_TARGETS ${D_DEPENDS})
  endif()
endfunction()

# Quotes a list for a set() in a generated CMake file.
function(_dos_q out)
  set(s "")
  foreach(x ${ARGN})
    string(APPEND s " [==[${x}]==]")
  endforeach()
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

function(dos_program)
  set(flags DIST ARCH8086 NO_STARTUP RDTSC CPUID NO_CHECK)
  set(one NAME MODEL OUTPUT STACK GATE_STACK DEVICE_NAME DEVICE_ATTR)
  set(multi SOURCES LINK GATES INCLUDES DEFINES COMPILE_OPTIONS START_DEFINES DEPENDS CHECK_OPTIONS)
  # SEGMENT <name> <files...> may repeat: take those apart first.
  set(args)
  set(segments)
  set(cur "")
  set(expect_name FALSE)
  foreach(a ${ARGN})
    if(expect_name)
      set(cur ${a})
      list(APPEND segments ${a})
      set(seg_${a}_files)
      set(expect_name FALSE)
    elseif(a STREQUAL "SEGMENT")
      set(expect_name TRUE)
    elseif(cur AND (a IN_LIST flags OR a IN_LIST one OR a IN_LIST multi))
      set(cur "")
      list(APPEND args ${a})
    elseif(cur)
      list(APPEND seg_${cur}_files ${a})
    else()
      list(APPEND args ${a})
    endif()
  endforeach()
  cmake_parse_arguments(P "${flags}" "${one}" "${multi}" ${args})

  set(name ${P_NAME})
  if(NOT name)
    message(FATAL_ERROR "dos_program: NAME is required")
  endif()
  set(model ${P_MODEL})
  if(NOT model MATCHES "^(tiny|small|medium|sys)$")
    message(FATAL_ERROR "dos_program(${name}): MODEL must be tiny, small, medium or sys")
  endif()
  if(segments AND NOT model MATCHES "^(medium|sys)$")
    message(FATAL_ERROR "dos_program(${name}): SEGMENT needs MODEL medium or sys")
  endif()
  if(P_GATES AND NOT model MATCHES "^(medium|sys)$")
    message(FATAL_ERROR "dos_program(${name}): GATES needs MODEL medium or sys")
  endif()
  if(model STREQUAL "sys" AND P_GATES AND NOT segments)
    message(FATAL_ERROR "dos_program(${name}): GATES in MODEL sys need a load-time SEGMENT")
  endif()
  set(gated FALSE)
  if(model STREQUAL "medium" OR segments)
    set(gated TRUE)
  endif()
  if(P_ARCH8086)
    foreach(s ${P_SOURCES})
      if(NOT s MATCHES "\\.[sS]$")
        message(FATAL_ERROR "dos_program(${name}): ARCH8086 programs are assembly only (${s})")
      endif()
    endforeach()
    if(NOT model STREQUAL "tiny" AND NOT model STREQUAL "sys")
      message(FATAL_ERROR "dos_program(${name}): ARCH8086 programs are tiny or sys")
    endif()
  endif()
  string(TOUPPER ${name} upper)
  if(P_OUTPUT)
    set(outname ${P_OUTPUT})
  elseif(model STREQUAL "tiny")
    set(outname ${upper}.COM)
  elseif(model STREQUAL "sys")
    set(outname ${upper}.SYS)
  else()
    set(outname ${upper}.EXE)
  endif()
  if(P_STACK)
    set(stack ${P_STACK})
  elseif(model STREQUAL "sys")
    set(stack 1024)
  else()
    set(stack 4096)
  endif()
  set(gate_stack 512)
  if(P_GATE_STACK)
    set(gate_stack ${P_GATE_STACK})
  endif()

  set(bdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  file(MAKE_DIRECTORY ${bdir})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${outname})
  set(elf ${bdir}/${name}.elf)
  set(map ${bdir}/${name}.map)

  set(copts ${P_COMPILE_OPTIONS})
  if(gated)
    # A switch table in the data segment would hold code addresses of one segment.
    list(APPEND copts -fno-jump-tables)
  endif()
  # Units: each is compiled into the segment that names it; a unit reached only
  # through another's LINK goes with its first user. Their include folders,
  # definitions and dependencies apply to the whole program.
  _dos_split(main ${P_SOURCES} ${P_LINK})
  set(explicit ${main_UNITS})
  foreach(s ${segments})
    _dos_split(seg_${s} ${seg_${s}_files})
    foreach(u ${seg_${s}_UNITS})
      if(u IN_LIST explicit)
        message(FATAL_ERROR "dos_program(${name}): unit ${u} is named for two segments")
      endif()
    endforeach()
    list(APPEND explicit ${seg_${s}_UNITS})
  endforeach()
  set(placed ${explicit})
  foreach(s MAIN ${segments})
    if(s STREQUAL "MAIN")
      set(own ${main_UNITS})
    else()
      set(own ${seg_${s}_UNITS})
    endif()
    _dos_closure(reach ${own})
    set(mine ${own})
    foreach(u ${reach})
      if(NOT u IN_LIST placed)
        list(APPEND mine ${u})
        list(APPEND placed ${u})
      endif()
    endforeach()
    set(units_${s} ${mine})
  endforeach()
  _dos_usage(use ${explicit})
  set(cargs INCLUDES ${P_INCLUDES} ${use_INCLUDES} DEFINES ${P_DEFINES} ${use_DEFINES}
    OPTIONS ${copts} DEPENDS ${P_DEPENDS} ${use_DEPENDS})

  # Start-up code.
  set(start_objs)
  if(NOT P_ARCH8086 AND NOT P_NO_STARTUP)
    set(st ${DOS_RUNTIME_DIR}/start)
    if(model STREQUAL "tiny")
      set(start_src ${st}/start_tiny.S)
    elseif(model STREQUAL "sys")
      set(start_src ${st}/start_sys.S)
    else()
      set(start_src ${st}/start_exe.S)
    endif()
    set(sdefs ${P_START_DEFINES})
    if(model STREQUAL "medium")
      list(APPEND sdefs RT_MEDIUM=1)
    elseif(segments)
      list(APPEND sdefs RT_SYS_SEGMENTS=1)
    endif()
    _dos_compile(start_objs ${bdir}/start SOURCES ${start_src} INCLUDES ${st} DEFINES ${sdefs}
      DEPENDS ${st}/cpu386.inc ${st}/gatefar.inc)
  endif()
  if(model STREQUAL "sys" AND P_DEVICE_NAME)
    set(attr 0x8000)
    if(P_DEVICE_ATTR)
      set(attr ${P_DEVICE_ATTR})
    endif()
    string(LENGTH "${P_DEVICE_NAME}" len)
    if(len GREATER 8)
      message(FATAL_ERROR "dos_program(${name}): DEVICE_NAME has more than 8 characters")
    endif()
    set(padded "${P_DEVICE_NAME}        ")
    string(SUBSTRING "${padded}" 0 8 padded)
    file(WRITE ${bdir}/devhdr.S.in
      "// Device header of ${outname}, made by the build.\n"
      "        .section .devhdr, \"a\"\n"
      "        .globl  __dev_header\n"
      "__dev_header:\n"
      "        .long   -1\n"
      "        .word   ${attr}\n"
      "        .word   __dev_strategy\n"
      "        .word   __dev_interrupt\n"
      "        .ascii  \"${padded}\"\n"
      "        .section .note.GNU-stack, \"\", @progbits\n")
    configure_file(${bdir}/devhdr.S.in ${bdir}/devhdr.S COPYONLY)
    _dos_compile(hdr_objs ${bdir}/hdr SOURCES ${bdir}/devhdr.S)
    list(APPEND start_objs ${hdr_objs})
  endif()

  set(done)
  _dos_compile_parts(main_objs ${bdir} DONE done FILES ${main_FILES} UNITS ${units_MAIN} ${cargs})
  set(all_objs ${start_objs} ${main_objs})
  foreach(s ${segments})
    _dos_compile_parts(seg_${s}_objs ${bdir}/seg_${s} DONE done
      FILES ${seg_${s}_FILES} UNITS ${units_${s}} ${cargs})
    list(APPEND all_objs ${seg_${s}_objs})
  endforeach()

  set(libs)
  set(deps ${all_objs})
  if(NOT P_ARCH8086)
    set(libs ${DOS_RUNTIME_LIB})
    list(APPEND deps ${DOS_RUNTIME_LIB})
  endif()

  set(dosck_args)
  if(P_ARCH8086)
    list(APPEND dosck_args --arch8086)
  endif()
  if(P_RDTSC)
    list(APPEND dosck_args --rdtsc)
  endif()
  if(P_CPUID)
    list(APPEND dosck_args --cpuid)
  endif()
  list(APPEND dosck_args ${P_CHECK_OPTIONS})

  _dos_q(q_objs ${start_objs} ${main_objs})
  _dos_q(q_libs ${libs})
  _dos_q(q_dosck ${dosck_args})
  string(CONCAT content
    "set(MODEL ${model})\n"
    "set(LD [==[${DOS_LD}]==])\nset(OBJCOPY [==[${DOS_OBJCOPY}]==])\n"
    "set(CXX [==[${CMAKE_CXX_COMPILER}]==])\n"
    "set(DOSCK [==[$<TARGET_FILE:dosck>]==])\n"
    "set(STACK ${stack})\n"
    "set(OBJS${q_objs})\nset(LIBS${q_libs})\nset(DOSCK_ARGS${q_dosck})\n"
    "set(ELF [==[${elf}]==])\nset(MAP [==[${map}]==])\nset(OUT [==[${out}]==])\n"
    "set(NO_CHECK ${P_NO_CHECK})\n")
  if(gated)
    if(model STREQUAL "medium")
      set(template ${DOS_RUNTIME_DIR}/ld/medium.ld.in)
    else()
      set(template ${DOS_RUNTIME_DIR}/ld/sys_segments.ld.in)
    endif()
    string(APPEND content
      "set(SCRIPT_TEMPLATE [==[${template}]==])\n"
      "set(MKGATES [==[$<TARGET_FILE:mkgates>]==])\n"
      "set(WORKDIR [==[${bdir}/link]==])\n"
      "set(GATE_STACK ${gate_stack})\n")
    _dos_q(q_gates ${P_GATES})
    _dos_q(q_segs ${segments})
    string(APPEND content "set(GATES${q_gates})\nset(SEGMENTS${q_segs})\n")
    foreach(s ${segments})
      _dos_q(q ${seg_${s}_objs})
      string(APPEND content "set(SEG_${s}_OBJS${q})\n")
    endforeach()
    list(APPEND deps ${template} mkgates)
  else()
    string(APPEND content "set(SCRIPT [==[${DOS_RUNTIME_DIR}/ld/${model}.ld]==])\n")
    list(APPEND deps ${DOS_RUNTIME_DIR}/ld/${model}.ld)
  endif()

  _dos_link(${name} MODEL ${model} OUT ${out} PARAMS ${bdir}/link-params.cmake
    DEPENDS ${deps} CONTENT ${content})
  add_custom_target(${name} ALL DEPENDS ${out})
  if(NOT P_ARCH8086)
    add_dependencies(${name} rt_dos)
  endif()
  set_target_properties(${name} PROPERTIES DOS_FILE ${out} DOS_ELF ${elf} DOS_MAP ${map})
  if(P_DIST)
    _dos_register_dist(${name} ${out})
  endif()
endfunction()

function(dos_blob)
  cmake_parse_arguments(B "ARCH8086;PAD;DIST;NO_CHECK" "NAME;SIZE;ORG;SIGNATURE;OUTPUT" "SOURCES;INCLUDES;DEFINES;CHECK_OPTIONS" ${ARGN})
  set(name ${B_NAME})
  if(NOT name OR NOT B_SIZE)
    message(FATAL_ERROR "dos_blob: NAME and SIZE are required")
  endif()
  set(org 0)
  if(B_ORG)
    set(org ${B_ORG})
  endif()
  if(B_OUTPUT)
    set(outname ${B_OUTPUT})
  else()
    set(outname ${name}.bin)
  endif()
  set(bdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  file(MAKE_DIRECTORY ${bdir})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${outname})
  set(elf ${bdir}/${name}.elf)
  set(map ${bdir}/${name}.map)

  # The blob's linker script: code, then data, then (PAD) zeros and the signature.
  string(LENGTH "${B_SIGNATURE}" siglen)
  math(EXPR sigbytes "${siglen} / 2")
  set(tail "")
  set(pad_to "")
  if(B_PAD AND sigbytes GREATER 0)
    math(EXPR fill_to "${org} + ${B_SIZE} - ${sigbytes}")
    set(tail "  .sig MAX(., ${fill_to}) : { ")
    set(i 0)
    while(i LESS siglen)
      string(SUBSTRING "${B_SIGNATURE}" ${i} 2 byte)
      string(APPEND tail "BYTE(0x${byte}) ")
      math(EXPR i "${i} + 2")
    endwhile()
    string(APPEND tail "}\n")
  elseif(B_PAD)
    math(EXPR pad_to "${org} + ${B_SIZE}")
  endif()
  file(WRITE ${bdir}/blob.ld.in
    "/* ${outname}: a raw image of ${B_SIZE} bytes linked at ${org}. */\n"
    "OUTPUT_FORMAT(\"elf32-i386\")\nOUTPUT_ARCH(i386)\nENTRY(_start)\n"
    "SECTIONS\n{\n  . = ${org};\n"
    "  .text : { KEEP(*(.text .text.*)) }\n"
    "  .data : { KEEP(*(.rodata .rodata.* .data .data.*)) }\n"
    "${tail}"
    "  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }\n}\n")
  configure_file(${bdir}/blob.ld.in ${bdir}/blob.ld COPYONLY)

  _dos_compile(objs ${bdir} SOURCES ${B_SOURCES} INCLUDES ${B_INCLUDES} DEFINES ${B_DEFINES})
  set(dosck_args --size ${B_SIZE})
  if(B_SIGNATURE)
    list(APPEND dosck_args --signature ${B_SIGNATURE})
  endif()
  if(B_ARCH8086)
    list(APPEND dosck_args --arch8086)
  endif()
  list(APPEND dosck_args ${B_CHECK_OPTIONS})
  _dos_q(q_objs ${objs})
  _dos_q(q_dosck ${dosck_args})
  string(CONCAT content
    "set(MODEL blob)\n"
    "set(LD [==[${DOS_LD}]==])\nset(OBJCOPY [==[${DOS_OBJCOPY}]==])\n"
    "set(DOSCK [==[$<TARGET_FILE:dosck>]==])\n"
    "set(SCRIPT [==[${bdir}/blob.ld]==])\n"
    "set(STACK 0)\nset(PAD_TO [==[${pad_to}]==])\n"
    "set(OBJS${q_objs})\nset(LIBS)\nset(DOSCK_ARGS${q_dosck})\n"
    "set(ELF [==[${elf}]==])\nset(MAP [==[${map}]==])\nset(OUT [==[${out}]==])\n"
    "set(NO_CHECK ${B_NO_CHECK})\n")
  _dos_link(${name} MODEL blob OUT ${out} PARAMS ${bdir}/link-params.cmake
    DEPENDS ${objs} ${bdir}/blob.ld CONTENT ${content})
  add_custom_target(${name} ALL DEPENDS ${out})
  set_target_properties(${name} PROPERTIES DOS_FILE ${out} DOS_ELF ${elf} DOS_MAP ${map})
  if(B_DIST)
    _dos_register_dist(${name} ${out})
  endif()
endfunction()

function(dos_syntax_check target)
  cmake_parse_arguments(C "" "" "SOURCES;HEADERS;INCLUDES;DEPENDS;LINK" ${ARGN})
  _dos_usage(use ${C_LINK})
  list(APPEND C_INCLUDES ${use_INCLUDES})
  list(APPEND C_DEPENDS ${use_DEPENDS})
  set(flags ${DOS_CXX_FLAGS})
  list(REMOVE_ITEM flags -fstack-usage)
  foreach(d ${DOS_DEFINES} ${use_DEFINES})
    list(APPEND flags -D${d})
  endforeach()
  foreach(i ${C_INCLUDES} ${DOS_INCLUDE_DIRS})
    list(APPEND flags -I${i})
  endforeach()
  set(stamps)
  foreach(kind SOURCES HEADERS)
    foreach(f ${C_${kind}})
      get_filename_component(f ${f} ABSOLUTE)
      get_filename_component(n ${f} NAME)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      set(stamp ${CMAKE_CURRENT_BINARY_DIR}/dos-check/${n}.dos-ok)
      if(kind STREQUAL "HEADERS")
        set(input -x c++ -include ${f} /dev/null)  # the header alone
      else()
        set(input ${f})
      endif()
      add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_CXX_COMPILER} ${flags} -nostdinc++ -Werror -fsyntax-only ${input}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${f} ${C_DEPENDS}
        COMMENT "DOS compile check of ${rel}"
        VERBATIM)
      list(APPEND stamps ${stamp})
    endforeach()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${stamps})
endfunction()
