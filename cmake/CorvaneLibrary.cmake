# Precompiled headers. Parsing QtCore (and in the tests GoogleTest) took most of the time of a
# typical compile here, so the headers nearly every file includes are precompiled once and reused
# by every target: the product's with corvane_core (corvane_use_pch), the tests' with
# corvane_testsupport (tests/support). Only headers that read none of the defines that differ
# between targets (QT_WIDGETS_LIB, QT_TESTCASE_BUILDDIR, ...) belong in them, or GCC would set the
# precompiled header aside for some targets (-Winvalid-pch says so).
set(CORVANE_PCH_HEADERS
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QProcess> <QRegularExpression>
  <QSaveFile> <QSet> <QString> <QStringList> <QThread> <QUrl>
  <algorithm> <chrono> <functional> <memory> <optional>)

# corvane_pch_ccache(<target>): ccache caches compiles that use a precompiled header only when told
# not to look for the header's defines and time macros (its sloppiness setting), and, when it has
# to preprocess, with -fpch-preprocess.
function(corvane_pch_ccache target)
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(launcher MATCHES "ccache" AND NOT launcher MATCHES "CCACHE_SLOPPINESS")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros ${launcher})
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()

# corvane_use_pch(<target>): compiles <target> with the product's precompiled headers.
function(corvane_use_pch target)
  if(NOT CORVANE_PCH)
    return()
  endif()
  if(target STREQUAL "corvane_core")
    target_precompile_headers(corvane_core PRIVATE ${CORVANE_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM corvane_core)
  endif()
  corvane_pch_ccache(${target})
endfunction()

# corvane_use_unity(<target>): compiles <target>'s sources in batches (CORVANE_UNITY). Most of a
# compile here is spent generating the same inline Qt and standard-library code again in every
# file; a batch generates it once. Files of one target therefore must not define two things of the
# same name at file scope, not even in anonymous namespaces.
function(corvane_use_unity target)
  if(CORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH})
  endif()
endfunction()

# corvane_automoc_if_needed(<target> <source>...): runs moc for <target> only when one of its
# sources declares a meta-object (Q_OBJECT, Q_GADGET, Q_NAMESPACE). The tests and benchmarks declare
# none, and moc's run and its (empty) output's compile cost about two seconds per executable for
# nothing; tests/ and bench/ therefore start with moc off and ask for it through this.
function(corvane_automoc_if_needed target)
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(source MATCHES "\\.(cpp|h)$" AND EXISTS ${source})
      file(STRINGS ${source} declarations REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
      if(declarations)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# corvane_subsystem_library(<subsystem> [DEPS ...])
# Builds corvane_<subsystem> from every source in the folder (and its subfolders), so that
# several people can add classes to one subsystem without touching this file.
function(corvane_subsystem_library subsystem)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(corvane_${subsystem} STATIC ${sources})
    target_include_directories(corvane_${subsystem} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(corvane_${subsystem} PUBLIC ${L_DEPS})
    corvane_use_pch(corvane_${subsystem})
    corvane_use_unity(corvane_${subsystem})
  else()
    add_library(corvane_${subsystem} INTERFACE)
    target_include_directories(corvane_${subsystem} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(corvane_${subsystem} INTERFACE ${L_DEPS})
  endif()
endfunction()

# The domain libraries, in link order (later ones may use earlier ones).
set(CORVANE_DOMAIN_LIBS corvane_core corvane_project corvane_backend corvane_cocos corvane_adconfig
    corvane_template corvane_ipa corvane_android)

# corvane_glob_tests(<subsystem> [LIBS ...] [MAIN <library>] [GEM_RUNS])
# One GoogleTest executable, test_<subsystem>, of every <name>_test.cpp in the folder and the
# folder's *_support helpers, linked with the subsystem library (which brings the libraries it
# builds on), LIBS and the main() of MAIN (default: corvane_testmain, a QCoreApplication). A new
# test file joins it without touching CMake. One executable per subsystem, not per file: every
# executable is a link with full debug information and its own build of the helpers, and those
# made up much of the build. ctest still sees every test on its own, file by file, under the
# subsystem's label; corvane_add_gem_run() still takes a file's old name, test_<subsystem>_<stem>.
# GEM_RUNS runs every file's tests once more on the real xcodeproj gem, right after its own.
function(corvane_glob_tests subsystem)
  cmake_parse_arguments(T "GEM_RUNS" "MAIN" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_support.h)
  if(NOT tests)
    return()
  endif()
  if(NOT T_MAIN)
    set(T_MAIN corvane_testmain)
  endif()
  set(target test_${subsystem})
  set(libs ${T_LIBS})
  if(TARGET corvane_${subsystem})
    list(PREPEND libs corvane_${subsystem})
  endif()
  set(gem)
  if(T_GEM_RUNS)
    set(gem GEM_RUNS)
  endif()
  corvane_add_test(NAME ${target} SOURCES ${tests} ${helpers} MAIN ${T_MAIN}
    LIBS ${libs} LABELS ${subsystem} PER_FILE ${gem})
endfunction()

# corvane_glob_bench(<subsystem> [LIBS ...]): one executable per .cpp file, bench_<subsystem>_<stem>.
function(corvane_glob_bench subsystem)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS benches)
    get_filename_component(stem ${source} NAME_WE)
    add_executable(bench_${subsystem}_${stem} ${source})
    corvane_automoc_if_needed(bench_${subsystem}_${stem} ${source})
    corvane_use_pch(bench_${subsystem}_${stem})
    target_link_libraries(bench_${subsystem}_${stem} PRIVATE corvane_${subsystem} ${B_LIBS})
    if(TARGET corvane_testsupport)
      target_link_libraries(bench_${subsystem}_${stem} PRIVATE corvane_testsupport)
    endif()
  endforeach()
endfunction()
