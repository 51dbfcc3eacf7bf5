# The query benchmark reads from the stand-in RFC library built under net/.
add_dependencies(${NV_BENCH_TARGET} nv_fake_sapnwrfc)
target_compile_definitions(${NV_BENCH_TARGET} PRIVATE
    NV_FAKE_SAPNWRFC="$<TARGET_FILE:nv_fake_sapnwrfc>")
