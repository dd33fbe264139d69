"""Modules callable as the function they are named after (fieldlines.batch(...),
fieldlines.run(...), fieldlines.footprints(...)): the package's name of the module and of its
function are one, whichever of the two a user reaches first."""
import sys
import types


def callable_module(name, function):
    """Makes the module `name` callable: module(...) is function(...)."""

    class CallableModule(types.ModuleType):
        __doc__ = sys.modules[name].__doc__
        __call__ = staticmethod(function)

    sys.modules[name].__class__ = CallableModule
