# Writes the packaged example configuration (example.toml.in) with its
# event buffer in the instance's state directory, in the form the built
# gateway reads: the [spool] table's dir where it knows that table, else
# [gateway] persistence_dir.
#   cmake -DGATEWAY=... -DIN=... -DOUT=... -P example.cmake
set(dir "/var/lib/uhf-gateway/example")
set(comment "# The instance's state directory (StateDirectory of uhf-gateway@.service):\n# events wait here, on disk, while the broker is away.\n")
get_filename_component(out_dir "${OUT}" DIRECTORY)
set(probe "${out_dir}/spool-probe.toml")
file(WRITE "${probe}" "[gateway]\nid = \"probe\"\ntopic_prefix = \"probe\"\n\n[spool]\ndir = \"${out_dir}\"\n\n"
                      "[broker]\nhost = \"127.0.0.1\"\n\n[[reader]]\nname = \"r\"\ntcp = \"127.0.0.1:4001\"\n")
execute_process(COMMAND "${GATEWAY}" --check "${probe}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE "${probe}")
if(result EQUAL 0)
  set(UHF_EXAMPLE_GATEWAY_BUFFER "")
  set(UHF_EXAMPLE_SPOOL_TABLE "[spool]\n${comment}dir = \"${dir}\"\n\n")
else()
  set(UHF_EXAMPLE_GATEWAY_BUFFER "${comment}persistence_dir = \"${dir}\"\n")
  set(UHF_EXAMPLE_SPOOL_TABLE "")
endif()
configure_file("${IN}" "${OUT}" @ONLY)
