#!/usr/bin/env python3
"""Reads the quoted #include lines of the program's folders and prints the folders that include
each other round a cycle (none is the goal: every folder includes only folders below it), then
every include that crosses from one folder prefix into another.

    scripts/include_cycles.py                                  # cycles only
    scripts/include_cycles.py apps/desktop apps/ripper         # and what apps/desktop includes of apps/ripper

Exits 1 when a cycle exists, so it can stand in a check."""
import collections
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
FOLDERS = ('common', 'platform', 'apps')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def source_files():
    """Each source file (relative to the root) with its folder."""
    files = {}
    for top in FOLDERS:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if name.endswith(('.h', '.cpp')):
                    path = os.path.relpath(os.path.join(folder, name), ROOT)
                    files[path] = os.path.dirname(path)
    return files


def folder_edges(files):
    """from folder -> to folder -> [(including file, included file)]"""
    edges = collections.defaultdict(lambda: collections.defaultdict(list))
    for path, folder in files.items():
        with open(os.path.join(ROOT, path), errors='replace') as source:
            for line in source:
                match = INCLUDE.match(line)
                if match and match.group(1) in files and files[match.group(1)] != folder:
                    edges[folder][files[match.group(1)]].append((path, match.group(1)))
    return edges


def cycles(nodes, edges):
    """The strongly connected sets of more than one folder (Tarjan's algorithm, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(edges[start]))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = counter
                    counter += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(edges[target])))
                    advanced = True
                    break
                if target in on_stack:
                    low[node] = min(low[node], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def main():
    files = source_files()
    edges = folder_edges(files)
    nodes = sorted(set(files.values()))
    found = cycles(nodes, edges)
    print(f'{len(nodes)} folders, {sum(len(t) for t in edges.values())} folder-to-folder imports, '
          f'{len(found)} cycles')
    for group in found:
        print('cycle: ' + ', '.join(group))
        for source in group:
            for target, includes in sorted(edges[source].items()):
                if target in group:
                    print(f'  {source} -> {target}: {len(includes)}, e.g. {includes[0][0]} -> {includes[0][1]}')
    if len(sys.argv) == 3:
        source_prefix, target_prefix = sys.argv[1].rstrip('/') + '/', sys.argv[2].rstrip('/') + '/'
        print(f'includes from {source_prefix} into {target_prefix}:')
        for source in sorted(edges):
            if (source + '/').startswith(source_prefix):
                for target, includes in sorted(edges[source].items()):
                    if (target + '/').startswith(target_prefix):
                        for including, included in includes:
                            print(f'  {including} -> {included}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
