# Compiler settings shared by every target of the project.
add_library(veldrun_config INTERFACE)
target_compile_options(veldrun_config INTERFACE
  -Wall -Wextra -pedantic -Wnon-virtual-dtor -Wold-style-cast)
if(VELDRUN_WERROR)
  target_compile_options(veldrun_config INTERFACE -Werror)
endif()
target_compile_definitions(veldrun_config INTERFACE
  QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER
  VELDRUN_VERSION="${PROJECT_VERSION}"
  VELDRUN_BUILD_NUMBER=${VELDRUN_BUILD_NUMBER})

# Debian's hardening flags (dpkg-buildflags): stack protector, fortified libc
# calls, full RELRO and a position-independent executable. The sanitizer and
# fuzz builds keep their own instrumentation instead.
if(NOT VELDRUN_SANITIZE AND NOT VELDRUN_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

if(VELDRUN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VELDRUN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELDRUN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

# veldrun_add_library(NAME <target> LIBS <libs...> [PRIVATE_LIBS <libs...>])
# One static library per subsystem folder, made of every source in it, so that
# adding a unit needs no edit here. LIBS are the libraries whose headers the
# folder's headers include (users get them too); PRIVATE_LIBS are used by the
# sources only.
function(veldrun_add_library)
  cmake_parse_arguments(ARG "" "NAME" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  set(units ${sources})
  list(FILTER units INCLUDE REGEX "\\.(cpp|qrc)$")
  if(units)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS} veldrun_config)
  else()
    # A folder whose first unit has not been written yet.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
