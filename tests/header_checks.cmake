# The public headers compile cleanly as C99, C11 and C++11 under -pedantic
# -Werror; each compilation adds one checking function to the program.
set(UHF_HEADER_CHECKS)
foreach(variant c99 c11 cxx11)
  if(variant STREQUAL "cxx11")
    add_library(uhf_header_${variant} OBJECT ${CMAKE_CURRENT_LIST_DIR}/header_check_cxx.cpp)
    set_target_properties(uhf_header_${variant} PROPERTIES CXX_STANDARD 11
                          CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  else()
    string(SUBSTRING ${variant} 1 2 std)
    add_library(uhf_header_${variant} OBJECT ${CMAKE_CURRENT_LIST_DIR}/header_check_c.c)
    set_target_properties(uhf_header_${variant} PROPERTIES C_STANDARD ${std}
                          C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  endif()
  target_include_directories(uhf_header_${variant} PRIVATE ${PROJECT_SOURCE_DIR}/include
                             ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(uhf_header_${variant} PRIVATE UHF_RFID_STATIC
                             UHF_HEADER_CHECK=uhf_rfid_header_${variant}_check)
  target_compile_options(uhf_header_${variant} PRIVATE -Wall -Wextra -pedantic -Werror)
  list(APPEND UHF_HEADER_CHECKS $<TARGET_OBJECTS:uhf_header_${variant}>)
endforeach()

