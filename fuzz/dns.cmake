# Texts that arrive in DNS answers: record data, alias records, update
# records, checkpoint records (with the checkpoint JSON file), and the
# DNS_PUBLIC setting.
kavrel_add_fuzz(NAME dns_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dns_records.cpp LIBS common)
kavrel_add_fuzz(NAME checkpoint_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/checkpoint_records.cpp
  LIBS checkpoints common quex)
