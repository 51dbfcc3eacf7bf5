# The baseline calls ICU's converter directly.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE ICU::uc)
