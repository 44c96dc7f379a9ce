# Sources compiled on their own rather than in a unity batch, each with the
# reason it cannot share one (paths relative to the project root). Prefer
# fixing a clash in the code when the fix is small; list a file here when it
# is not.
set(DOVEL_UNITY_SKIP
  src/automation/info.cpp                              # another file's names hide nlohmann::json::destination
  src/cos/document/objects.cpp                         # 'kU64Max' in an anonymous namespace, as in another file of the target
  src/cos/document/xref_read.cpp                       # 'kU64Max' in an anonymous namespace, as in another file of the target
  src/cos/image_budget.cpp                             # 'decode_error' in an anonymous namespace, as in another file of the target
  src/cos/incremental.cpp                              # 'put' in an anonymous namespace, as in another file of the target
  src/cos/parser.cpp                                   # 'fail' in an anonymous namespace, as in another file of the target
  src/cos/writer.cpp                                   # 'put' in an anonymous namespace, as in another file of the target
  src/cos/xref_out.cpp                                 # 'put' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/simple_font.cpp             # inlined beside its batch, GCC 12 warns of fields maybe used uninitialized (it does not alone)
)
