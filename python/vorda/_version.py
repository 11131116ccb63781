"""The package version: the project version of the CMake build (a configure
step with another number there fails), read by pyproject.toml as well."""

__version__ = "1.0.0"
