# The flow decoder's fuzz target; include() this from the fuzz folder's CMakeLists.txt
# in a clang build (it adds -fsanitize=fuzzer; sanitizers come from FLOWKEEPER_SANITIZE).
# Corpus: fuzz/corpus/flow_decoder (datagrams captured from RouterOS, framed as the target reads them).
add_executable(flow_decoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/flow_decoder_fuzz.cpp)
target_compile_options(flow_decoder_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(flow_decoder_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(flow_decoder_fuzz PRIVATE flowkeeper_flow project_warnings)
