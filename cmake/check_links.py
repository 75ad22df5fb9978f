#!/usr/bin/env python3
"""check_links.py <build folder> <declared targets (JSON)> [<cmake>]

Reads what every target links, in every configuration, from CMake's own code
model (the File API reply of the client "vantrel", asked for by
vantrel_check_links), and checks it against the sides and layers the targets
declare where they are added (cmake/Vantrel.cmake):
  - an audio-side target links no editor-side target;
  - a target links no target of a module listed after its own, nor of its own
    module added after it;
  - nothing is linked by a name that is neither a target nor a system library,
    nor by the path of a file of the build tree.
A link is whatever reaches the target's build: the libraries CMake resolved
it to depend on (link libraries, passed-on interfaces, outside targets,
aliases, conditions as the configuration evaluates them), the objects of
other targets among its sources, and every word of its link command:
libraries, -l<name>, -Wl,... pieces and link flags. A program or plug-in it
only needs built first (add_dependencies, a generator) is not a link. When the reply is missing (a tree configured before the query
existed), the configuration is run once more with <cmake>.
Exits 1 and names each fault when the rule is broken.
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys

CLIENT = "client-vantrel"
LIBRARY_FILE = re.compile(r"\.(a|so|o|obj)$|\.so\.")


def reply_index(build):
    found = sorted(glob.glob(os.path.join(build, ".cmake", "api", "v1", "reply", "index-*.json")))
    if not found:
        return None
    with open(found[-1], encoding="utf-8") as f:
        index = json.load(f)
    return index if CLIENT in index.get("reply", {}) else None


def load(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return json.load(f)


def words(fragment, role):
    """The linker's words of one command fragment: -Wl,a,b as a and b. A
    fragment of libraries is one link item, spaces in its path included; a
    fragment of flags is split as a shell splits it."""
    if role == "libraries":
        item = fragment[1:-1] if len(fragment) > 1 and fragment[0] == fragment[-1] == '"' else fragment
        items = [item] if item else []
    else:
        items = shlex.split(fragment)
    for word in items:
        if word.startswith("-Wl,"):
            yield from word[4:].split(",")
        else:
            yield word


def main():
    build, declared_file = os.path.realpath(sys.argv[1]), sys.argv[2]
    index = reply_index(build)
    if index is None and len(sys.argv) > 3:
        subprocess.run([sys.argv[3], build], check=True, stdout=subprocess.DEVNULL)
        index = reply_index(build)
    if index is None:
        sys.exit(f"link check: no code model in {build} (configure it again)")
    with open(declared_file, encoding="utf-8") as f:
        declared = json.load(f)
    targets = declared["targets"]
    system = set(declared["system_libraries"])

    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    responses = index["reply"][CLIENT]["query.json"]["responses"]
    codemodel = load(reply, next(r["jsonFile"] for r in responses if r["kind"] == "codemodel"))

    faults = []

    def fault(text):
        if text not in faults:
            faults.append(text)

    for configuration in codemodel["configurations"]:
        model = {t["name"]: load(reply, t["jsonFile"]) for t in configuration["targets"]}
        name_of = {m["id"]: name for name, m in model.items()}
        # The files the project's targets make, and the names they answer to as -l<name>.
        made_by = {}
        library_names = {name: name for name in model}
        for name, m in model.items():
            for artifact in m.get("artifacts", []):
                made_by[os.path.normpath(os.path.join(build, artifact["path"]))] = name
            on_disk = m.get("nameOnDisk", "")
            stem = re.match(r"lib(.+?)\.(a|so)$", on_disk)
            if stem:
                library_names.setdefault(stem.group(1), name)
        object_folders = {f"CMakeFiles/{name}.dir/": name for name in model}

        # What CMake itself resolved each target to depend on, with what those
        # depend on: a file of one of these on the link line is a target link.
        depends = {name: {name_of[d["id"]] for d in m.get("dependencies", [])} for name, m in model.items()}

        def closure(name):
            seen, queue = set(), [name]
            while queue:
                for other in depends.get(queue.pop(), ()):
                    if other not in seen:
                        seen.add(other)
                        queue.append(other)
            return seen

        links = {}
        for name, m in model.items():
            if name not in targets:
                continue
            resolved = closure(name)
            # A library it depends on is linked; a program or a plug-in it
            # depends on (built first, run or loaded by it) is not, unless its
            # file is on the link command (read below).
            has_link_step = "link" in m
            found = {other for other in depends[name]
                     if model[other]["type"] in ("STATIC_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY")
                     or (model[other]["type"] == "SHARED_LIBRARY" and not has_link_step)}

            def file_link(path):
                path = os.path.normpath(os.path.join(build, path))
                if os.path.commonpath([path, build]) != build:
                    return
                maker = made_by.get(path)
                if maker:
                    found.add(maker)
                if maker is None or maker not in resolved:
                    fault(f"{name} links a file of the build tree by path (link the target that makes it): {path}")

            for fragment in m.get("link", {}).get("commandFragments", []):
                for word in words(fragment["fragment"], fragment.get("role")):
                    if word.startswith("-l"):
                        library = word[2:]
                        if library in library_names:
                            found.add(library_names[library])
                        elif library not in system:
                            fault(f"{name} links `{word}`, which is neither a target nor a system library")
                    elif not word.startswith("-") and LIBRARY_FILE.search(word):
                        file_link(word)
            for source in m.get("sources", []):
                for folder, maker in object_folders.items():
                    if folder in source["path"] and maker != name:
                        found.add(maker)
            links[name] = {link for link in found if link in targets and link != name}

        def reach(name):
            return links.get(name, set())

        for name in sorted(links):
            side = targets[name]["side"]
            layer = targets[name].get("layer")
            for link in sorted(links[name]):
                # Each editor-side link is named once: by the first audio-side
                # target that reaches it, not through another link of its own.
                if side == "audio" and targets[link]["side"] == "editor":
                    through = [other for other in links[name] if other != link and link in reach(other)
                               and (targets[other]["side"] == "editor" or other not in reach(link))]
                    if not through:
                        fault(f"{name} (audio) links {link} (editor)")
                link_layer = targets[link].get("layer")
                if layer is None or link_layer is None:
                    continue
                module, link_module = targets[name]["module"], targets[link]["module"]
                if link_layer > layer:
                    fault(f"{name} ({module}) links {link} ({link_module}), listed later")
                elif link_layer == layer and targets[link]["order"] > targets[name]["order"]:
                    fault(f"{name} ({module}) links {link}, added after it")

    if faults:
        print("The audio/editor separation or the layer order is broken:\n  " + "\n  ".join(faults), file=sys.stderr)
        sys.exit(1)
    print(f"link check: {len(targets)} targets link within their side and layer")


if __name__ == "__main__":
    main()
