# The parser harnesses: the serial port name and the sensitivity file's
# UTF-16 path (through the engine, with the virtual clock), and uhfctl's
# number, hex, address, bank and image readers.  Their seeds are committed
# under seeds/, where scripts/run-fuzz.sh takes them.
foreach(harness port_name_fuzzer path_fuzzer)
  add_executable(${harness} ${harness}.cpp)
  target_compile_options(${harness} PRIVATE -fsanitize=fuzzer)
  target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${harness} PRIVATE uhf_fuzz_target)
endforeach()

set(UHFCTL_DIR ${PROJECT_SOURCE_DIR}/tools/uhfctl)
add_executable(uhfctl_fuzzer uhfctl_fuzzer.cpp ${UHFCTL_DIR}/parse.cpp ${UHFCTL_DIR}/xmodem.cpp
                             ${UHFCTL_DIR}/image_file.cpp)
target_include_directories(uhfctl_fuzzer PRIVATE ${UHFCTL_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(uhfctl_fuzzer PRIVATE ${UHF_FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(uhfctl_fuzzer PRIVATE ${UHF_FUZZ_SANITIZERS} -fsanitize=fuzzer)

