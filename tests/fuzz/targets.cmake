# The fuzz harnesses besides host_contract (see CMakeLists.txt for how they are built).

# TessanProcess: the receive thread's reads, parameter messages on an engine record, the command
# line.
if(TARGET tessan_effect_process AND TARGET tessan_effect_engine)
  tessan_fuzz_target(parameter_reads parameter_reads_fuzz.cpp)
  target_link_libraries(fuzz_parameter_reads PRIVATE tessan_effect_process)

  tessan_fuzz_target(parameters parameters_fuzz.cpp)
  target_link_libraries(fuzz_parameters PRIVATE tessan_effect_engine)

  tessan_fuzz_target(command_line command_line_fuzz.cpp)
  target_link_libraries(fuzz_command_line PRIVATE tessan_effect_engine tessan_effect_process)
endif()

# The registry store's files, read directly and through the registry and device enumerator;
# the synthetic camera declaration.
if(TARGET tessan_dshow)
  tessan_fuzz_target(registry_store registry_store_fuzz.cpp)
  target_link_libraries(fuzz_registry_store PRIVATE tessan_dshow tessan_platform)

  tessan_fuzz_target(registry registry_fuzz.cpp)
  target_link_libraries(fuzz_registry PRIVATE tessan_dshow tessan_platform)

  tessan_fuzz_target(synthetic_cameras synthetic_cameras_fuzz.cpp)
  target_link_libraries(fuzz_synthetic_cameras PRIVATE tessan_dshow)
endif()

# Media types handed to the virtual camera's pin and to the sink filter, through the real module,
# with samples filled from the placeholder picture and from the host's picture.
if(TARGET TessanWebVCamera AND TARGET tessan_dshow)
  tessan_fuzz_target(media_type media_type_fuzz.cpp)
  target_link_libraries(fuzz_media_type PRIVATE tessan_dshow tessan_platform)
  target_compile_definitions(fuzz_media_type PRIVATE
    TESSAN_VCAM_MODULE="$<TARGET_FILE:TessanWebVCamera>")
  tessan_fuzz_runtime_dependency(media_type TessanWebVCamera)

  tessan_fuzz_target(media_type_host media_type_fuzz.cpp)
  target_link_libraries(fuzz_media_type_host PRIVATE tessan_dshow tessan_platform tessan_common)
  target_compile_definitions(fuzz_media_type_host PRIVATE
    TESSAN_VCAM_MODULE="$<TARGET_FILE:TessanWebVCamera>" TESSAN_FUZZ_HOST_PICTURE=1)
  tessan_fuzz_runtime_dependency(media_type_host TessanWebVCamera)
endif()

# The profile file beside TessanProcess that sets the gesture score.
if(TARGET tessan_platform)
  tessan_fuzz_target(profile profile_fuzz.cpp)
  target_link_libraries(fuzz_profile PRIVATE tessan_platform)
endif()

# Model packs of the effect library's resource tree.
if(TARGET tessan_inference)
  tessan_fuzz_target(model_pack model_pack_fuzz.cpp)
  target_link_libraries(fuzz_model_pack PRIVATE tessan_inference)
endif()
