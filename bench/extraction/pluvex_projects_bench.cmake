# The private MariaDB server of the tests serves the MariaDB half of the benchmark.
if(TARGET nv_platform_db_testserver)
    target_link_libraries(${NV_BENCH_TARGET} PRIVATE nv_platform_db_testserver)
endif()
