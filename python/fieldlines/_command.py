"""What the commands share, below every command module: their failure and the parsing of option
values that several commands take.

    CommandError        a failure of a command: its text is the one line written on standard error
    triple(text, option, example)  "A,B,C" as three floats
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
