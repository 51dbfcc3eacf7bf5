# The MariaDB side runs on the tests' private server (built with the tests).
if(TARGET nv_platform_db_testserver)
    target_link_libraries(${NV_BENCH_TARGET} PRIVATE nv_platform_db_testserver)
    target_compile_definitions(${NV_BENCH_TARGET} PRIVATE NV_BENCH_MARIADB=1)
endif()
