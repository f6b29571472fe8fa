# The engine's layers as build targets, read from cmake/layers.txt: one object library per engine layer
# (an interface library while a layer has no sources yet), each linking only the layers right below it,
# and together the one static library `kavrel_engine` that every product links whole.
#
# kavrel_add_engine(ROOT) — ROOT is the source tree; every include names its path from there.
# kavrel_lazy_library(TARGET IMPORTED DEFINITION) — a library the target loads on first use instead of
# linking it: the target gets the library's include folders and the definition DEFINITION, the file name
# the dynamic loader knows the library by (its SONAME), as a string.
function(kavrel_lazy_library target imported definition)
  get_target_property(includes ${imported} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${target} PRIVATE ${includes})
  endif()
  kavrel_library_soname(${imported} soname)
  target_compile_definitions(${target} PRIVATE ${definition}="${soname}")
endfunction()

# kavrel_library_soname(IMPORTED VARIABLE) — the file name the dynamic loader knows the library by.
function(kavrel_library_soname imported variable)
  get_target_property(location ${imported} IMPORTED_LOCATION)
  if(NOT location)
    get_target_property(location ${imported} IMPORTED_LOCATION_RELEASE)
  endif()
  if(NOT location)
    get_target_property(links ${imported} INTERFACE_LINK_LIBRARIES)
    list(GET links 0 location)
  endif()
  get_filename_component(soname "${location}" NAME)
  if(CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${location}" OUTPUT_VARIABLE headers ERROR_QUIET)
    if(headers MATCHES "SONAME +([^\n ]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${variable} "${soname}" PARENT_SCOPE)
endfunction()

# kavrel_link_drawing(TARGET) — a program that draws links cairo and pixman in where their static archives
# are installed and link into a program (KAVREL_LINKED_CAIRO, checked once by kavrel_add_engine): its
# first canvas then loads no shared library (platform/linked). The target gets KAVREL_CAIRO_LINKED=1 then.
# Elsewhere, and always in the information libraries, cairo is loaded on first use. Not for a program that
# also links the shared cairo (GTK): one process would hold two copies.
function(kavrel_link_drawing target)
  if(TARGET kavrel_cairo_linked)
    target_link_libraries(${target} PRIVATE kavrel_cairo_linked)
    target_compile_definitions(${target} PRIVATE KAVREL_CAIRO_LINKED=1)
  endif()
endfunction()

# The linked-in cairo of kavrel_link_drawing: the static archives of cairo and pixman (Debian's
# libcairo2-dev and libpixman-1-dev ship them), used when a probe program made with them links. Off with
# -DKAVREL_LINKED_CAIRO=OFF.
option(KAVREL_LINKED_CAIRO "Link cairo and pixman into the programs that draw, where their archives link" ON)
function(kavrel_add_linked_cairo root)
  if(NOT KAVREL_LINKED_CAIRO)
    return()
  endif()
  find_library(KAVREL_CAIRO_ARCHIVE NAMES libcairo.a)
  find_library(KAVREL_PIXMAN_ARCHIVE NAMES libpixman-1.a)
  if(NOT KAVREL_CAIRO_ARCHIVE OR NOT KAVREL_PIXMAN_ARCHIVE)
    message(STATUS "cairo is loaded on first use: no static archives of cairo and pixman")
    return()
  endif()
  find_package(Threads REQUIRED)
  set(sonames "")
  foreach(pair "PkgConfig::CAIRO;KAVREL_CAIRO_LIBRARY" "Freetype::Freetype;KAVREL_FREETYPE_LIBRARY"
               "Fontconfig::Fontconfig;KAVREL_FONTCONFIG_LIBRARY")
    list(GET pair 0 imported)
    list(GET pair 1 definition)
    kavrel_library_soname(${imported} soname)
    list(APPEND sonames "${definition}=\"${soname}\"")
  endforeach()
  set(archives "${KAVREL_CAIRO_ARCHIVE}" "${KAVREL_PIXMAN_ARCHIVE}" ZLIB::ZLIB Threads::Threads m ${CMAKE_DL_LIBS})
  set(includes "${root}")
  foreach(imported PkgConfig::CAIRO Freetype::Freetype Fontconfig::Fontconfig)
    get_target_property(folders ${imported} INTERFACE_INCLUDE_DIRECTORIES)
    list(APPEND includes ${folders})
  endforeach()
  # The archives must link into a program with the forwarders of this cairo's font code and nothing else
  # of FreeType and fontconfig (another cairo may name other functions): else cairo stays loaded on first use.
  if(NOT DEFINED KAVREL_LINKED_CAIRO_LINKS)
    set(probe "${PROJECT_BINARY_DIR}/CMakeFiles/kavrel_linked_cairo_probe.cpp")
    file(WRITE "${probe}" "#include <cairo.h>\nint main() {\n"
      "  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);\n"
      "  cairo_t* c = cairo_create(s);\n  cairo_rectangle(c, 1, 1, 2, 2);\n  cairo_fill(c);\n"
      "  const int status = cairo_status(c);\n  cairo_destroy(c);\n  cairo_surface_destroy(s);\n"
      "  return status;\n}\n")
    list(TRANSFORM sonames PREPEND "-D" OUTPUT_VARIABLE definitions)
    try_compile(links SOURCES "${probe}" "${root}/platform/linked/pfLinkedCairo.cpp" "${root}/platform/pfLibrary.cpp"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${includes}" COMPILE_DEFINITIONS ${definitions}
      LINK_LIBRARIES ${archives} CXX_STANDARD 20 OUTPUT_VARIABLE log)
    set(KAVREL_LINKED_CAIRO_LINKS ${links} CACHE INTERNAL "Whether the archives of cairo and pixman link into a program")
    if(links)
      file(REMOVE "${PROJECT_BINARY_DIR}/CMakeFiles/kavrel_linked_cairo_probe.log")
    else()
      file(WRITE "${PROJECT_BINARY_DIR}/CMakeFiles/kavrel_linked_cairo_probe.log" "${log}")
    endif()
  endif()
  if(NOT KAVREL_LINKED_CAIRO_LINKS)
    message(STATUS "cairo is loaded on first use: its archives do not link (CMakeFiles/kavrel_linked_cairo_probe.log)")
    return()
  endif()
  message(STATUS "cairo and pixman are linked into the programs that draw")
  add_library(kavrel_cairo_linked OBJECT "${root}/platform/linked/pfLinkedCairo.cpp")
  target_include_directories(kavrel_cairo_linked PUBLIC ${includes})
  target_compile_definitions(kavrel_cairo_linked PRIVATE ${sonames})
  target_link_libraries(kavrel_cairo_linked PUBLIC ${archives})
endfunction()

# The standard headers most engine units include, compiled once per layer with clang: parsing them took a
# fifth to a third of a unit's compile time. Not with gcc, whose optimiser then warns inside the standard
# headers it otherwise treats as system headers.
set(KAVREL_ENGINE_PRECOMPILED_HEADERS <algorithm> <array> <cmath> <cstdint> <cstring> <functional> <limits> <map>
    <memory> <optional> <string> <string_view> <unordered_map> <unordered_set> <utility> <vector>)

function(kavrel_add_engine root)
  find_package(ZLIB REQUIRED)
  file(STRINGS "${root}/cmake/layers.txt" rows REGEX "^[a-z]")
  set(layers "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(POP_FRONT fields layer below)
    list(GET fields 0 first)
    if(NOT first MATCHES "^(engine|platform)")
      continue()
    endif()
    # Shared libraries of their own (the JBIG2 decoder library, platform/jbig2) stay out of the engine.
    # Nor does cairo linked into programs (platform/linked, kavrel_add_linked_cairo).
    if(layer MATCHES "_library$" OR layer MATCHES "_linked$")
      continue()
    endif()
    set(sources "")
    foreach(folder IN LISTS fields)
      file(GLOB found CONFIGURE_DEPENDS "${root}/${folder}/*.cpp")
      list(APPEND sources ${found})
    endforeach()
    set(target kavrel_${layer})
    set(deps "")
    if(NOT below STREQUAL "-")
      string(REPLACE "," ";" below "${below}")
      foreach(b IN LISTS below)
        list(APPEND deps kavrel_${b})
      endforeach()
    endif()
    if(sources)
      add_library(${target} OBJECT ${sources})
      target_include_directories(${target} PUBLIC "${root}")
      target_link_libraries(${target} PUBLIC ${deps})
      set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
      if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_precompile_headers(${target} PRIVATE ${KAVREL_ENGINE_PRECOMPILED_HEADERS})
        # The compiler cache reuses a precompiled header only without its time stamp.
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
      endif()
      list(APPEND layers ${target})
    else()
      add_library(${target} INTERFACE)
      target_include_directories(${target} INTERFACE "${root}")
      target_link_libraries(${target} INTERFACE ${deps})
    endif()
  endforeach()
  target_link_libraries(kavrel_object PUBLIC ZLIB::ZLIB)
  # Installed fonts (platform/pfFontFaces): fontconfig finds the faces, FreeType opens them and reads their
  # outlines. Both are loaded on first use (platform/pfLazyLibrary.h), as they bring libpng and brotli.
  find_package(Freetype REQUIRED)
  find_package(Fontconfig REQUIRED)
  kavrel_lazy_library(kavrel_platform Freetype::Freetype KAVREL_FREETYPE_LIBRARY)
  kavrel_lazy_library(kavrel_platform Fontconfig::Fontconfig KAVREL_FONTCONFIG_LIBRARY)
  # Image codecs: libtiff reads the fax TIFF files the engine wraps around CCITT data and OpenJPEG decodes
  # JPEG 2000 (both behind platform layers); libjpeg-turbo is the JPEG codec of the image unit.
  find_package(TIFF REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
  # Both are loaded on first use (platform/pfLazyLibrary.h): only their headers are used at build time.
  kavrel_lazy_library(kavrel_platform TIFF::TIFF KAVREL_TIFF_LIBRARY)
  kavrel_lazy_library(kavrel_platform PkgConfig::OPENJPEG KAVREL_OPENJPEG_LIBRARY)
  # Drawing (platform/pfCanvas): cairo is loaded on first use too, as it brings X11, xcb and pixman into
  # the process; only its headers are used at build time.
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  kavrel_lazy_library(kavrel_platform PkgConfig::CAIRO KAVREL_CAIRO_LIBRARY)
  # Programs that draw may link it in instead (kavrel_link_drawing).
  kavrel_add_linked_cairo("${root}")
  # XML of XFA forms (libxml2 with XPath) and certificates and signed data (OpenSSL 3), behind platform
  # layers; both loaded on first use as well (libxml2 brings ICU and liblzma with it).
  find_package(LibXml2 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  kavrel_lazy_library(kavrel_platform LibXml2::LibXml2 KAVREL_LIBXML2_LIBRARY)
  kavrel_lazy_library(kavrel_platform OpenSSL::Crypto KAVREL_CRYPTO_LIBRARY)
  # Printing (platform/pfPrinter): libcups is loaded on first use too (it brings GnuTLS, Kerberos and
  # Avahi); only its headers are used at build time.
  find_package(Cups REQUIRED)
  kavrel_lazy_library(kavrel_platform Cups::Cups KAVREL_CUPS_LIBRARY)
  # Linearized copies of PDF files (platform/pfLinearizer): libqpdf's C interface, loaded on first use.
  pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
  kavrel_lazy_library(kavrel_platform PkgConfig::QPDF KAVREL_QPDF_LIBRARY)
  # Run-time loaded libraries (the JBIG2 decoder): dlopen and dladdr.
  target_link_libraries(kavrel_platform PUBLIC ${CMAKE_DL_LIBS})
  # The JPEG codec of the image unit (engine/images/uPDFJPEG), loaded on first use as well.
  if(TARGET kavrel_images)
    kavrel_lazy_library(kavrel_images JPEG::JPEG KAVREL_JPEG_LIBRARY)
    # Where the JBIG2 decoder library is looked for after the folder of the engine's module
    # (engine/images/JBig2.h): the install tree's library folder, then the build tree's lib folder.
    include(GNUInstallDirs)
    set_property(SOURCE "${root}/engine/images/JBig2.cpp" TARGET_DIRECTORY kavrel_images APPEND PROPERTY
      COMPILE_DEFINITIONS KAVREL_JBIG2_INSTALL_FOLDER="${CMAKE_INSTALL_FULL_LIBDIR}"
      KAVREL_JBIG2_BUILD_FOLDER="${PROJECT_BINARY_DIR}/lib")
  endif()
  # The colour profile that the PDF/A definitions of the Ghostscript methods embed (Debian: libgs10-common).
  set(KAVREL_PDFA_ICC_PROFILE /usr/share/color/icc/ghostscript/srgb.icc
      CACHE FILEPATH "The colour profile the Ghostscript methods' PDF/A copies embed")
  if(TARGET kavrel_facade)
    target_compile_definitions(kavrel_facade PRIVATE KAVREL_PDFA_ICC_PROFILE="${KAVREL_PDFA_ICC_PROFILE}")
  endif()
  add_library(kavrel_engine STATIC)
  target_link_libraries(kavrel_engine PUBLIC ${layers})
  set_target_properties(kavrel_engine PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kavrel_add_information_library(ROOT NAME FOLDER [NO_UNDEFINED]) — one information library as every
# build makes it: the whole engine and the shared export skeleton inside a shared object that exports
# only its own functions (version script, hidden visibility, symbols bound inside the library), written
# to lib/ of the build tree. NO_UNDEFINED also refuses undefined symbols at link time (not for builds
# whose sanitizer runtime the executable brings).
function(kavrel_add_information_library root name folder)
  cmake_parse_arguments(ARG "NO_UNDEFINED" "" "" ${ARGN})
  add_library(${name} SHARED "${root}/libs/${folder}/${name}.cpp" "${root}/libs/contract/uExportContract.cpp")
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kavrel_engine>")
  set(map "${root}/libs/${folder}/${name}.map")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map}" "LINKER:-Bsymbolic" "LINKER:--exclude-libs,ALL")
  if(ARG_NO_UNDEFINED)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    # The C++ runtime goes inside the library (its symbols hidden with the rest): a caller in C, Python
    # or any other language does not load and relocate the whole shared runtime for one call.
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${map}"
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
endfunction()
