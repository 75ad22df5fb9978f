# Sourced by the other scripts. Where the machine's Node.js is too old for the
# editor page (or missing), scripts/setup.sh fetches a pinned one into
# build/node (VANTREL_NODE_DIR overrides); this puts it first on PATH, so the
# page and help builds, npm included, run on it.
vantrel_node_dir=${VANTREL_NODE_DIR:-$(CDPATH= cd -- "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/node}
if [ -x "$vantrel_node_dir/bin/node" ]; then
  case ":$PATH:" in
    *":$vantrel_node_dir/bin:"*) ;;
    *) PATH="$vantrel_node_dir/bin:$PATH" ;;
  esac
  export PATH
fi
