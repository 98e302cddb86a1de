"""What the resource checks share: collect every failure, then report them all at once."""

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def report(ok_message):
    """Prints the failures (or ok_message) and returns the exit status."""
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print(ok_message)
    return 1 if failures else 0
