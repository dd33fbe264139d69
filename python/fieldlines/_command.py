"""What the commands share, below every command module: their failure and the parsing of option
values that several commands take.

    CommandError        a failure of a command: its text is the one line written on standard error
    triple(text, option, example)  "A,B,C" as three floats
    add_quiet(parser), progress_of(args)   --quiet, and the progress it leaves
"""


class CommandError(Exception):
    """A failure of a command: its text is the one line written on standard error."""


def triple(text, option="--mlat", example="50,90,1", meaning="FIRST,LAST,STEP in degrees"):
    """Three numbers written "A,B,C" (an option's value) as floats; CommandError naming the option."""
    try:
        a, b, c = (float(v) for v in text.split(","))
    except ValueError:
        raise CommandError(f"{option} {text!r}: expected {meaning}, e.g. {example}") from None
    return a, b, c


def add_quiet(parser):
    """The option --quiet of a command whose long work shows progress."""
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress on standard error (shown otherwise on a terminal when the "
                             "work takes more than a couple of seconds)")


def progress_of(args):
    """The progress setting of a command's arguments: never with --quiet, else on a terminal."""
    return False if getattr(args, "quiet", False) else None
