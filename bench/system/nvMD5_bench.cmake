find_package(OpenSSL REQUIRED)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE OpenSSL::Crypto)
