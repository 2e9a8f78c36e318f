# Seed phrases typed or pasted by users.
kavrel_add_fuzz(NAME seed_phrase SOURCES seed_phrase.cpp LIBS mnemonics)
