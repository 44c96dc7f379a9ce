# Sources compiled on their own rather than in a unity batch, each with the
# reason it cannot share one (paths relative to the project root). Prefer
# fixing a clash in the code when the fix is small; list a file here when it
# is not.
set(DOVEL_UNITY_SKIP
  src/automation/attachment_tools_test.cpp             # 'err_of' in an anonymous namespace, as in another file of the target
  src/automation/bookmark_tools_test.cpp               # 'err_of' in an anonymous namespace, as in another file of the target
  src/automation/documents_test.cpp                    # 'write' in an anonymous namespace, as in another file of the target
  src/automation/edit_tools_test.cpp                   # 'err_of' in an anonymous namespace, as in another file of the target
  src/automation/info.cpp                              # another file's names hide nlohmann::json::destination
  src/automation/info_test.cpp                         # 'Client' in an anonymous namespace, as in another file of the target
  src/automation/mark_tools_test.cpp                   # 'err_of' in an anonymous namespace, as in another file of the target
  src/automation/page_tools_corpus_test.cpp            # 'kFilesPerCategory' in an anonymous namespace, as in another file of the target
  src/automation/page_tools_test.cpp                   # 'pdf' in an anonymous namespace, as in another file of the target
  src/automation/protect_test.cpp                      # 'err_of' in an anonymous namespace, as in another file of the target
  src/automation/render_tools_test.cpp                 # 'err_of' in an anonymous namespace, as in another file of the target
  src/automation/text_tools_test.cpp                   # 'open' in an anonymous namespace, as in another file of the target
  src/automation/tools/comments.cpp                    # 'kRows' in an anonymous namespace, as in another file of the target
  src/automation/tools/content.cpp                     # 'rect4' in an anonymous namespace, as in another file of the target
  src/automation/tools/forms.cpp                       # 'rect4' in an anonymous namespace, as in another file of the target
  src/automation/tools/pages.cpp                       # 'kRows' in an anonymous namespace, as in another file of the target
  src/automation/tools/production.cpp                  # 'kRows' in an anonymous namespace, as in another file of the target
  src/automation/tools/redaction.cpp                   # 'kRows' in an anonymous namespace, as in another file of the target
  src/automation/tools/session.cpp                     # 'kRows' in an anonymous namespace, as in another file of the target
  src/automation/tools/text.cpp                        # 'page_arg' in an anonymous namespace, as in another file of the target
  src/cos/document/objects.cpp                         # 'kU64Max' in an anonymous namespace, as in another file of the target
  src/cos/document/xref_read.cpp                       # 'kU64Max' in an anonymous namespace, as in another file of the target
  src/cos/image_budget.cpp                             # 'decode_error' in an anonymous namespace, as in another file of the target
  src/cos/incremental.cpp                              # 'put' in an anonymous namespace, as in another file of the target
  src/cos/parser.cpp                                   # 'fail' in an anonymous namespace, as in another file of the target
  src/cos/writer.cpp                                   # 'put' in an anonymous namespace, as in another file of the target
  src/cos/xref_out.cpp                                 # 'put' in an anonymous namespace, as in another file of the target
  src/engine/history_test.cpp                          # its namespace alias E has the name of another file's helper
  src/engine/save_test.cpp                             # 'form_pdf' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/simple_font.cpp             # inlined beside its batch, GCC 12 warns of fields maybe used uninitialized (it does not alone)
  src/render/inspect/fonts_test.cpp                    # 'Counting' in an anonymous namespace, as in another file of the target
  src/render/lists_corpus_test.cpp                     # 'kShards' in an anonymous namespace, as in another file of the target
  src/render/structure_test.cpp                        # 'ObjectId' is ambiguous beside another file's using-directive or helper
)
