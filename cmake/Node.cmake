# The Node.js the page build and the tests that run on Node.js use: the one
# scripts/setup.sh chose. Where the machine's is too old it fetched one into
# build/node (VANTREL_NODE_DIR overrides, as in scripts/node_path.sh), which
# is taken before any on PATH; else the first on PATH. Its absolute path is
# kept in the cache when the tree is configured, so a build, a reconfigure or
# a test run from a shell whose PATH leads to another Node.js uses this one.
if(DEFINED ENV{VANTREL_NODE_DIR})
  set(vantrel_setup_node_dir $ENV{VANTREL_NODE_DIR})
else()
  set(vantrel_setup_node_dir ${PROJECT_SOURCE_DIR}/build/node)
endif()
find_program(VANTREL_NODE node HINTS ${vantrel_setup_node_dir}/bin DOC "The Node.js of the page build and the Node.js tests")
if(NOT VANTREL_NODE)
  message(FATAL_ERROR "The editor page needs node and npm; run scripts/setup.sh")
endif()
get_filename_component(VANTREL_NODE_BIN ${VANTREL_NODE} DIRECTORY)
# npm, npx and the page's tools start on the first `node` on PATH: the page
# build and the tests run with this Node.js's folder first on PATH, so they
# take the npm beside it and run on it.
find_program(VANTREL_NPM npm HINTS ${VANTREL_NODE_BIN} DOC "The npm of the page build")
if(NOT VANTREL_NPM)
  message(FATAL_ERROR "The editor page needs node and npm; run scripts/setup.sh")
endif()

# vantrel_node_tests(<test>...): the tests run with VANTREL_NODE's folder
# first on PATH (a test's node, npm or npx children start on it too).
function(vantrel_node_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${VANTREL_NODE_BIN}")
endfunction()
