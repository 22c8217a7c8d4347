# epc_fuzzer: the EPC and TID codec (src/epc/) on its own, and its seed
# corpus (epc_corpus, written into corpus/epc by the build).
uhf_fuzz_library(uhf_fuzz_epc ${UHF_EPC_SOURCES})
target_compile_options(uhf_fuzz_epc PRIVATE -fsanitize=fuzzer-no-link)
add_executable(epc_fuzzer epc_fuzzer.cpp)
target_compile_options(epc_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_options(epc_fuzzer PRIVATE -fsanitize=fuzzer)
target_link_libraries(epc_fuzzer PRIVATE uhf_fuzz_epc)

uhf_fuzz_library(uhf_fuzz_epc_plain ${UHF_EPC_SOURCES})
add_executable(epc_corpus epc_corpus.cpp)
target_link_libraries(epc_corpus PRIVATE uhf_fuzz_epc_plain)
add_custom_command(OUTPUT ${UHF_FUZZ_CORPUS}/epc/stamp
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${UHF_FUZZ_CORPUS}/epc
                   COMMAND epc_corpus ${UHF_FUZZ_CORPUS}/epc
                   COMMAND ${CMAKE_COMMAND} -E touch ${UHF_FUZZ_CORPUS}/epc/stamp
                   DEPENDS epc_corpus
                   COMMENT "Writing the seed corpus of epc_fuzzer")
add_custom_target(fuzz_epc_corpus ALL DEPENDS ${UHF_FUZZ_CORPUS}/epc/stamp)
# After the simulator's corpus, which empties the directory first.  A target
# dependency, not a file one: a file dependency would give its rule to both
# targets, and parallel builds would run it twice at once.
add_dependencies(fuzz_epc_corpus fuzz_corpus)
