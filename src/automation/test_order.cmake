# Read by ctest after the discovered tests of dovel_automation_tests: the
# office layout shards start once the round trip's DOCX and PPTX shards are
# done, and find LibreOffice's drawings of the same exports kept in the peer
# cache (office_to_pdf in src/testing/corpus.h) instead of converting them
# again. Only the order changes: each runs and fails on its own.
set(_layout "")
set(_round_trip "")
foreach(_test IN LISTS dovel_automation_tests_TESTS)
  if(_test MATCHES "^Shards/OfficeLayoutCorpus\\.")
    list(APPEND _layout "${_test}")
  elseif(_test MATCHES "^Shards/OfficeExportRoundTrip\\..*/(docx|pptx)( |$)")
    list(APPEND _round_trip "${_test}")
  endif()
endforeach()
if(_layout AND _round_trip)
  set_tests_properties(${_layout} PROPERTIES DEPENDS "${_round_trip}")
endif()
