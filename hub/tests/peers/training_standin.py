#!/usr/bin/python3
"""Stand-in for the external training processor of the hub's tests.

Records the arguments it was started with (each followed by a NUL byte) in "args" of the folder
named by NV_TRAINING_STANDIN_DIR, copies the files named by --trainingxml= and --sourcefile= there
("job.xml", "job.tif"), and then writes one line to the FIFO named by NV_TRAINING_STANDIN_DONE
(when set), so that a test waits for the job without sleeping.
"""
import os
import shutil
import sys


def main():
    out = os.environ.get("NV_TRAINING_STANDIN_DIR")
    if not out:
        print("NV_TRAINING_STANDIN_DIR is not set", file=sys.stderr)
        return 2
    args = sys.argv[1:]
    for arg in args:
        for switch, target in (("--trainingxml=", "job.xml"), ("--sourcefile=", "job.tif")):
            if arg.startswith(switch):
                shutil.copyfile(arg[len(switch):], os.path.join(out, target))
    tmp = os.path.join(out, ".args")
    with open(tmp, "wb") as f:
        for arg in args:
            f.write(os.fsencode(arg) + b"\0")
    os.replace(tmp, os.path.join(out, "args"))
    done = os.environ.get("NV_TRAINING_STANDIN_DONE")
    if done:
        with open(done, "w") as f:
            f.write("done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
