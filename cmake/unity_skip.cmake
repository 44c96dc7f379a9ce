# Sources compiled on their own rather than in a unity batch, each with the
# reason it cannot share one (paths relative to the project root). Prefer
# fixing a clash in the code when the fix is small; list a file here when it
# is not.
set(DOVEL_UNITY_SKIP
  apps/dovel-cli/assemble_test.cpp                     # 'cli' is ambiguous beside another file's using-directive or helper
  apps/dovel-cli/bookmark_corpus_test.cpp              # 'kShards' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/cli_test.cpp                          # 'cli' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/edit_corpus_test.cpp                  # 'cli' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/edit_test.cpp                         # 'cli' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/info_corpus_test.cpp                  # 'kShards' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/info_test.cpp                         # 'cli' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/mcp_test.cpp                          # 'cli' is ambiguous beside another file's using-directive or helper
  apps/dovel-cli/run_script_corpus_test.cpp            # 'tools_present' in an anonymous namespace, as in another file of the target
  apps/dovel-cli/text_test.cpp                         # 'cli' in an anonymous namespace, as in another file of the target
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
  src/carbel/corpus_test.cpp                           # 'kShards' in an anonymous namespace, as in another file of the target
  src/cos/document/encrypt_test.cpp                    # 'plain_file' in an anonymous namespace, as in another file of the target
  src/cos/document/objects.cpp                         # 'kU64Max' in an anonymous namespace, as in another file of the target
  src/cos/document/open_test.cpp                       # 'minimal' in an anonymous namespace, as in another file of the target
  src/cos/document/overlay_test.cpp                    # 'kMax' in an anonymous namespace, as in another file of the target
  src/cos/document/xref_read.cpp                       # 'kU64Max' in an anonymous namespace, as in another file of the target
  src/cos/image_budget.cpp                             # 'decode_error' in an anonymous namespace, as in another file of the target
  src/cos/incremental.cpp                              # 'put' in an anonymous namespace, as in another file of the target
  src/cos/parser.cpp                                   # 'fail' in an anonymous namespace, as in another file of the target
  src/cos/writer.cpp                                   # 'put' in an anonymous namespace, as in another file of the target
  src/cos/writer_test.cpp                              # 'text' in an anonymous namespace, as in another file of the target
  src/cos/xref_out.cpp                                 # 'put' in an anonymous namespace, as in another file of the target
  src/crypt/handler_test.cpp                           # 'kId' in an anonymous namespace, as in another file of the target
  src/crypt/keys_test.cpp                              # 'kId' in an anonymous namespace, as in another file of the target
  src/engine/history_test.cpp                          # its namespace alias E has the name of another file's helper
  src/engine/save_test.cpp                             # 'form_pdf' in an anonymous namespace, as in another file of the target
  src/fonts/pdf/embedded_test.cpp                      # 'S' in an anonymous namespace, as in another file of the target
  src/fonts/pdf/unicode_test.cpp                       # 'V' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/font_corpus_test.cpp        # 'kShards' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/font_test.cpp               # 'put' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/font_trace_test.cpp         # 'Shown' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/program_test.cpp            # 'load' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/font/simple_font.cpp             # inlined beside its batch, GCC 12 warns of fields maybe used uninitialized (it does not alone)
  src/lurra/interpret/font/text_trace_test.cpp         # 'kShards' in an anonymous namespace, as in another file of the target
  src/lurra/interpret/trace_compare_test.cpp           # 'pdf_cap' in an anonymous namespace, as in another file of the target
  src/lurra/syntax/content_corpus_test.cpp             # 'testing' is ambiguous beside another file's using-directive or helper
  src/lurra/syntax/corpus_test.cpp                     # 'kShards' in an anonymous namespace, as in another file of the target
  src/lurra/syntax/object/ref.cpp                      # 'is_digit' in an anonymous namespace, as in another file of the target
  src/lurra/syntax/pdf_corpus_test.cpp                 # 'kShards' in an anonymous namespace, as in another file of the target
  src/lurra/syntax/syntax_test.cpp                     # 'reader' in an anonymous namespace, as in another file of the target
  src/model/pages_test.cpp                             # 'dict' in an anonymous namespace, as in another file of the target
  src/organize/boxes_test.cpp                          # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/comments_test.cpp                       # its helper type Doc has the name of another file's
  src/organize/corpus_test.cpp                         # 'kShards' in an anonymous namespace, as in another file of the target
  src/organize/import/extract.cpp                      # 'fail' in an anonymous namespace, as in another file of the target
  src/organize/import/extract_test.cpp                 # 'R' in an anonymous namespace, as in another file of the target
  src/organize/import/import.cpp                       # 'dict_of' in an anonymous namespace, as in another file of the target
  src/organize/import/insert_file_test.cpp             # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/import/objects_test.cpp                 # 'R' in an anonymous namespace, as in another file of the target
  src/organize/info.cpp                                # 'dict_of' in an anonymous namespace, as in another file of the target
  src/organize/info_test.cpp                           # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/insert_comments_corpus_test.cpp         # 'kShards' in an anonymous namespace, as in another file of the target
  src/organize/labels_test.cpp                         # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/outline_edit.cpp                        # 'dict_of' in an anonymous namespace, as in another file of the target
  src/organize/outline_test.cpp                        # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/page_order.cpp                          # 'dict_of' in an anonymous namespace, as in another file of the target
  src/organize/page_order_test.cpp                     # 'R' in an anonymous namespace, as in another file of the target
  src/organize/pages.cpp                               # 'dict_of' in an anonymous namespace, as in another file of the target
  src/organize/pages_test.cpp                          # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/transition_test.cpp                     # 'kInf' in an anonymous namespace, as in another file of the target
  src/organize/view_test.cpp                           # 'ref' in an anonymous namespace, as in another file of the target
  src/organize/xmp_test.cpp                            # 'packet' in an anonymous namespace, as in another file of the target
  src/render/inspect/fonts_test.cpp                    # 'Counting' in an anonymous namespace, as in another file of the target
  src/render/lists_corpus_test.cpp                     # 'kShards' in an anonymous namespace, as in another file of the target
  src/render/structure_test.cpp                        # 'ObjectId' is ambiguous beside another file's using-directive or helper
)
