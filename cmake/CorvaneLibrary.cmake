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
  else()
    add_library(corvane_${subsystem} INTERFACE)
    target_include_directories(corvane_${subsystem} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(corvane_${subsystem} INTERFACE ${L_DEPS})
  endif()
endfunction()

# The domain libraries, in link order (later ones may use earlier ones).
set(CORVANE_DOMAIN_LIBS corvane_core corvane_project corvane_backend corvane_cocos corvane_adconfig
    corvane_template corvane_ipa corvane_android)

# corvane_glob_tests(<subsystem> [LIBS ...])
# One GoogleTest executable per <name>_test.cpp in the folder, linked with the subsystem library
# (which brings the libraries it builds on) and LIBS.
function(corvane_glob_tests subsystem)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_support.h)
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    corvane_add_test(NAME test_${subsystem}_${stem} SOURCES ${source} ${helpers}
      LIBS corvane_${subsystem} ${T_LIBS} LABELS ${subsystem})
  endforeach()
endfunction()

# corvane_glob_bench(<subsystem> [LIBS ...]): one executable per .cpp file, bench_<subsystem>_<stem>.
function(corvane_glob_bench subsystem)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS benches)
    get_filename_component(stem ${source} NAME_WE)
    add_executable(bench_${subsystem}_${stem} ${source})
    target_link_libraries(bench_${subsystem}_${stem} PRIVATE corvane_${subsystem} ${B_LIBS})
    if(TARGET corvane_testsupport)
      target_link_libraries(bench_${subsystem}_${stem} PRIVATE corvane_testsupport)
    endif()
  endforeach()
endfunction()
