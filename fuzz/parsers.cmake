# The parser harnesses: the serial port name and the sensitivity file's
# UTF-16 path (through the engine, with the virtual clock), the inventory
# loops' report scan against the frame rules, uhfctl's
# number, hex, address and bank readers, and the firmware image file and
# its blocks.  Their seeds are committed under seeds/, where
# scripts/run-fuzz.sh takes them.
foreach(harness port_name_fuzzer path_fuzzer report_scan_fuzzer)
  add_executable(${harness} ${harness}.cpp)
  target_compile_options(${harness} PRIVATE -fsanitize=fuzzer)
  target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${harness} PRIVATE uhf_fuzz_target)
endforeach()

set(UHFCTL_DIR ${PROJECT_SOURCE_DIR}/tools/uhfctl)
add_executable(uhfctl_fuzzer uhfctl_fuzzer.cpp ${UHFCTL_DIR}/parse.cpp)
target_include_directories(uhfctl_fuzzer PRIVATE ${UHFCTL_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(uhfctl_fuzzer PRIVATE ${UHF_FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(uhfctl_fuzzer PRIVATE ${UHF_FUZZ_SANITIZERS} -fsanitize=fuzzer)
# The hex writer is the EPC codec's (uhf::epc::Hex).
target_link_libraries(uhfctl_fuzzer PRIVATE uhf_fuzz_epc)

# firmware_image_fuzzer: the C++ interface's image sources and block
# builder, which need no reader.
uhf_fuzz_library(uhf_fuzz_firmware_image ${PROJECT_SOURCE_DIR}/src/reader/firmware_source.cpp
                 ${PROJECT_SOURCE_DIR}/src/commands/image_file_posix.cpp
                 ${PROJECT_SOURCE_DIR}/src/reader/xmodem.cpp ${PROJECT_SOURCE_DIR}/src/reader/errors.cpp)
target_compile_options(uhf_fuzz_firmware_image PRIVATE -fsanitize=fuzzer-no-link)
add_executable(firmware_image_fuzzer firmware_image_fuzzer.cpp)
target_compile_options(firmware_image_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(firmware_image_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_libraries(firmware_image_fuzzer PRIVATE uhf_fuzz_firmware_image)

