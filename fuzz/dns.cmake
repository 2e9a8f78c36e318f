# Texts that arrive in DNS answers: record data, alias records, update
# records, and the DNS_PUBLIC setting.
kavrel_add_fuzz(NAME dns_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dns_records.cpp LIBS common)
